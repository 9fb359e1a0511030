"""Checks of the installed desktop entries and AppStream entry, shared by the install and package
tests: Debian's validators on each, and the fields KWin and software centres match them by."""

import configparser
import os
import subprocess
import xml.etree.ElementTree as ElementTree

ENTRY = "applications/orvella.desktop"
AUTOSTART_ENTRY = "orvella/autostart/orvella.desktop"
METAINFO_DIR = "metainfo"
# The panel's keys (fake input) and the focused window with its process (window management).
WAYLAND_INTERFACES = {"org_kde_kwin_fake_input", "org_kde_plasma_window_management"}
# An entry with one of these in Exec, unquoted, needs double quotes.
_RESERVED = set(" \t\n\"'\\><~|&;$*?#()`")


def _run(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def exec_argv(value):
    """An Exec value as the program and arguments a launcher would start; ValueError when the
    quoting is broken. The string syntax's escapes go first, then Exec's own quoting."""
    string_escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    text, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in string_escapes:
            text += string_escapes[value[i + 1]]
            i += 2
        else:
            text += value[i]
            i += 1
    argv, word, quoted, in_word, i = [], "", False, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                if i + 1 == len(text) or text[i + 1] not in "\"`$\\":
                    raise ValueError(f"a backslash escapes nothing inside quotes in {value!r}")
                word += text[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            elif c in "`$":
                raise ValueError(f"unescaped {c!r} inside quotes in {value!r}")
            else:
                word += c
        elif c == '"':
            quoted = in_word = True
        elif c == " ":
            if in_word:
                argv.append(word)
            word, in_word = "", False
        elif c in _RESERVED:
            raise ValueError(f"reserved {c!r} outside quotes in {value!r}")
        else:
            word += c
            in_word = True
        i += 1
    if quoted:
        raise ValueError(f"unterminated quotes in {value!r}")
    if in_word:
        argv.append(word)
    return [a.replace("%%", "%") for a in argv]


def _desktop_entry_problems(path, program):
    name = os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path)
    result = _run(["desktop-file-validate", path])
    # Hints count too: more than one main category is only a hint to the validator.
    if result.returncode != 0 or result.stdout.strip():
        return [f"desktop-file-validate on {name}:\n{result.stdout.strip()}"]
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    entry = parser["Desktop Entry"]
    problems = []
    try:
        argv = exec_argv(entry.get("Exec", ""))
        # KWin compares the canonical path of Exec's program with the running program's.
        if argv != [program]:
            problems.append(f"{name}: Exec={entry.get('Exec')} starts {argv}, not the installed {program}")
    except ValueError as e:
        problems.append(f"{name}: {e}")
    interfaces = set(filter(None, entry.get("X-KDE-Wayland-Interfaces", "").split(",")))
    if not WAYLAND_INTERFACES <= interfaces:
        problems.append(f"{name}: X-KDE-Wayland-Interfaces lacks {sorted(WAYLAND_INTERFACES - interfaces)}")
    return problems


def _metainfo_problems(share, version, maker):
    folder = os.path.join(share, METAINFO_DIR)
    files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    if len(files) != 1 or not files[0].endswith(".metainfo.xml"):
        return [f"{METAINFO_DIR}/ holds {files}, expected one AppStream entry"]
    path = os.path.join(folder, files[0])
    result = _run(["appstreamcli", "validate", "--no-net", "--pedantic", path])
    # Errors, warnings and infos (a missing content rating is only an info); pedantic notes are
    # printed for the log.
    reported = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
    if result.returncode != 0 or reported:
        return [f"appstreamcli validate on {files[0]}:\n{result.stdout.strip()}"]
    if "P:" in result.stdout:
        print(result.stdout.strip())
    root = ElementTree.parse(path).getroot()
    problems = []
    component_id = root.findtext("id")
    if files[0] != f"{component_id}.metainfo.xml":
        problems.append(f"{files[0]} holds the component {component_id}")
    launchables = [l.text for l in root.findall("launchable") if l.get("type") == "desktop-id"]
    if launchables != [os.path.basename(ENTRY)]:
        problems.append(f"{files[0]} launches {launchables}, not the installed {ENTRY}")
    releases = [r.get("version") for r in root.findall("releases/release")]
    if version not in releases:
        problems.append(f"{files[0]} lists the releases {releases}, not the project's {version}")
    if root.findtext("developer_name") != maker:
        problems.append(f"{files[0]} names the developer {root.findtext('developer_name')!r}, not {maker!r}")
    return problems


def desktop_metadata_problems(share, program, version, maker):
    """What is wrong with the entries under `share` (a prefix's share/) for the panel installed
    as `program` (its path on the machine it is installed on): a list of texts, empty when none."""
    problems = []
    for relative in (ENTRY, AUTOSTART_ENTRY):
        path = os.path.join(share, relative)
        if not os.path.isfile(path):
            problems.append(f"missing desktop entry share/{relative}")
        else:
            problems += _desktop_entry_problems(path, program)
    return problems + _metainfo_problems(share, version, maker)
