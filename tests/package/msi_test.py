#!/usr/bin/env python3
"""The Windows installer under Wine, the way a clinic's IT deploys it: silent per-machine
install, the files, Start-menu shortcut and uninstall entry, the installed panel telling itself
apart from a copy (app.package_type), an in-place upgrade to a higher version, a silent uninstall
that leaves nothing, the stop with a message when the WebView2 Runtime is missing, and IT's
settings given as public properties: written under the policy key (the panel's start line names
them), removed again on uninstall, and a value the panel would refuse stopping the install. Runs
in a Wine prefix of its own (scripts/wine-env.sh)."""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the harness lives in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import run_tests, stop_process, wait_until  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {
    "machine, 32-bit view": r"HKLM\SOFTWARE\WOW6432Node" + "\\" + RUNTIME_CLIENT,
    "machine, native view": r"HKLM\SOFTWARE" + "\\" + RUNTIME_CLIENT,
    "user": r"HKCU\Software" + "\\" + RUNTIME_CLIENT,
}
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
POLICY = r"HKLM\SOFTWARE\Policies\Orvella"
SETTINGS = ["STARTATLOGIN", "PASTERESTOREDELAYMS", "REMOTERESTOREBOUNDMS", "PROXY", "LOGLEVEL"]
MACHINE_RUN = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
USER_RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
ERROR_INSTALL_FAILURE = 1603
# The page address of the release flavour in a default build, as the stand-in's messages name it.
PANEL = "https://app.orvella.pl/desktop/panel"
LICENCES = ["WebView2-LICENSE.txt", "WebView2-NOTICE.txt", "gcc-runtime.txt", "mingw-w64-runtime.txt",
            "nlohmann-json.txt"]


def read_values(path):
    values = {}
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line and not line.startswith("#"):
            name, _, value = line.partition("=")
            values[name] = value
    return values


class Wine:
    """A private Wine prefix, display and window manager; stopped by close()."""

    def __init__(self, workdir):
        self.state = os.path.join(workdir, "wine-state")
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "wine-env.sh"), "start", self.state], check=True)
        dump = subprocess.run(["bash", "-c", 'source "$1" && env -0', "-", os.path.join(self.state, "env")],
                              stdout=subprocess.PIPE, check=True).stdout
        self.env = dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)
        self.drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")

    def close(self):
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "wine-env.sh"), "stop", self.state])

    def run(self, *argv, timeout=120):
        result = subprocess.run([self.env["ORVELLA_WINE"], *argv], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=timeout)
        return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r", "")

    def msiexec(self, *argv):
        return self.run("msiexec", *argv)

    def reg_add(self, key, value):
        code, out = self.run("reg", "add", key, "/v", "pv", "/t", "REG_SZ", "/d", value, "/f")
        assert code == 0, out

    def reg_delete(self, key):
        self.run("reg", "delete", key, "/f")

    def reg_exists(self, key):
        return self.run("reg", "query", key)[0] == 0

    def reg_values(self, key):
        """{value name: (type, data)} of one key in the 64-bit view, DWORDs as ints; {} when the
        key is missing."""
        code, out = self.run("reg", "query", key, "/reg:64")
        if code != 0:
            return {}
        values = {}
        for line in out.splitlines():
            if line.startswith("    "):
                parts = line.strip().split(None, 2)
                kind, data = parts[1], parts[2] if len(parts) > 2 else ""
                values[parts[0]] = (kind, int(data, 16) if kind == "REG_DWORD" else data)
        return values

    def uninstall_entries(self):
        """{product code: {value name: data}} of the installed programs' list."""
        _, out = self.run("reg", "query", UNINSTALL, "/s")
        entries, current = {}, None
        for line in out.splitlines():
            if line.startswith("HKEY_"):
                current = entries.setdefault(line.rsplit("\\", 1)[1], {})
            elif current is not None and line.startswith("    "):
                parts = line.strip().split(None, 2)
                current[parts[0]] = parts[2] if len(parts) > 2 else ""
        return entries

    def windows_path(self, unix_path):
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--values", required=True, help="msi-values.txt of the build")
    parser.add_argument("--probe", required=True, help="msi_probe.exe")
    parser.add_argument("--standin", help="the stand-in WebView2Loader.dll of the Wine tests: packed in place of "
                                          "the real loader, so the installed panel can start under Wine")
    args = parser.parse_args()
    values = read_values(args.values)
    product, version, maker = values["ProductName"], values["Version"], values["Maker"]

    work = tempfile.mkdtemp(prefix="orvella-msi-")
    wine = None
    try:
        # A later version whose program differs, to see the upgrade replace the files.
        major, minor, patch = (int(p) for p in version.split("."))
        next_version = f"{major}.{minor}.{patch + 1}"
        next_exe = os.path.join(work, "orvella.exe")
        shutil.copyfile(values["OrvellaExe"], next_exe)
        with open(next_exe, "ab") as f:
            f.write(b"\0next build\0")  # an overlay after the image: still a valid executable
        msi = os.path.join(work, "current.msi")
        next_msi = os.path.join(work, "next.msi")
        build = os.path.join(SOURCE_DIR, "packaging", "windows", "build-msi.sh")
        loader = [f"LoaderDll={args.standin}"] if args.standin else []
        subprocess.run([build, args.values, msi, *loader], check=True)
        subprocess.run([build, args.values, next_msi, *loader, f"Version={next_version}", f"OrvellaExe={next_exe}"],
                       check=True)

        # Properties given to an install with its user interface reach its elevated part only
        # when the package lists them as secure.
        table = subprocess.run(["msiinfo", "export", msi, "Property"], stdout=subprocess.PIPE, check=True).stdout.decode()
        secure = dict(line.split("\t", 1) for line in table.splitlines() if "\t" in line).get("SecureCustomProperties", "")
        missing = set(SETTINGS) - set(secure.split(";"))
        assert not missing, (missing, secure)

        wine = Wine(work)
        install_dir = os.path.join(wine.drive_c, "Program Files", product)

        def ours():
            return {code: e for code, e in wine.uninstall_entries().items() if e.get("DisplayName") == product}

        def nothing_installed():
            assert not os.path.exists(install_dir), os.listdir(install_dir)
            assert not ours(), ours()
            assert not wine.reg_exists("HKLM\\Software\\" + product)
            assert not wine.reg_values(POLICY), wine.reg_values(POLICY)
            assert product not in wine.reg_values(MACHINE_RUN), wine.reg_values(MACHINE_RUN)
            leftovers = [os.path.join(d, f) for d, _, files in os.walk(wine.drive_c) for f in files
                         if f.lower() in ("orvella.exe", f"{product.lower()}.lnk")]
            assert not leftovers, leftovers

        def missing_runtime_stops_the_install_with_its_message():
            for key in RUNTIME_KEYS.values():
                wine.reg_delete(key)
            code, out = wine.msiexec("/i", wine.windows_path(msi), "/qn")
            # Unix keeps the low byte of Windows exit codes.
            assert code == ERROR_INSTALL_FAILURE & 0xFF, (code, out)
            nothing_installed()
            code, out = wine.run(wine.windows_path(args.probe), wine.windows_path(msi))
            assert code == 0 and f"result {ERROR_INSTALL_FAILURE}" in out, out
            # What the user sees: Wine shows it in a message box, Windows through the UI handler.
            assert re.search(r"^(dialog|message error)[^:]*: .*Microsoft Edge WebView2 Runtime.*not installed",
                             out, re.M), out
            nothing_installed()

        def each_runtime_key_lets_the_install_proceed():
            # (registry key, version found there, whether the install may proceed)
            cases = [(key, "120.0.2210.91", True) for key in RUNTIME_KEYS.values()]
            cases.append((RUNTIME_KEYS["machine, 32-bit view"], "0.0.0.0", False))  # an unfinished runtime install
            for key, runtime_version, proceeds in cases:
                wine.reg_add(key, runtime_version)
                try:
                    code, out = wine.msiexec("/i", wine.windows_path(msi), "/qn")
                    assert (code == 0) == proceeds, (key, runtime_version, code, out)
                    if proceeds:
                        code, out = wine.msiexec("/x", wine.windows_path(msi), "/qn")
                        assert code == 0, out
                    nothing_installed()
                finally:
                    wine.reg_delete(key)

        def silent_install_puts_files_shortcut_and_uninstall_entry():
            wine.reg_add(RUNTIME_KEYS["machine, 32-bit view"], "120.0.2210.91")
            log = os.path.join(work, "install.log")
            code, out = wine.msiexec("/i", wine.windows_path(msi), "/qn", "/l*v", wine.windows_path(log))
            assert code == 0, out
            installed = sorted(os.listdir(install_dir))
            assert installed == ["WebView2Loader.dll", "licences", "orvella.exe"], installed
            assert open(os.path.join(install_dir, "orvella.exe"), "rb").read() == open(values["OrvellaExe"], "rb").read()
            assert sorted(os.listdir(os.path.join(install_dir, "licences"))) == sorted(LICENCES)
            for name in LICENCES:
                assert os.path.getsize(os.path.join(install_dir, "licences", name)) > 100, name

            # Wine may map the per-machine Start menu to the user's; the log says where it went.
            menu = re.search(r"^Property\(S\): ProgramMenuFolder = (.*)$", open(log, errors="replace").read(), re.M)
            assert menu, "no ProgramMenuFolder in the install log"
            folder = menu.group(1).strip().rstrip("\\").split("\\")
            assert folder[0].upper() == "C:", folder
            link = os.path.join(wine.drive_c, *folder[1:], f"{product}.lnk")
            assert os.path.isfile(link), link
            data = open(link, "rb").read()
            for needle in ("orvella.exe", "orvella.ico"):
                assert needle.encode() in data or needle.encode("utf-16-le") in data, (needle, data)

            entries = ours()
            assert len(entries) == 1, entries
            entry = next(iter(entries.values()))
            assert entry.get("DisplayVersion") == version and entry.get("Publisher") == maker, entry
            assert "MsiExec.exe /X{" in entry.get("UninstallString", ""), entry
            # Without IT's properties the panel runs as built: no policy, no all-users Run value.
            assert not wine.reg_exists(POLICY)
            assert product not in wine.reg_values(MACHINE_RUN), wine.reg_values(MACHINE_RUN)

        def install_with(properties):
            """A silent install of the current package with IT's properties: (exit code, output)."""
            return wine.msiexec("/i", wine.windows_path(msi), "/qn", *(f"{k}={v}" for k, v in properties.items()))

        def start_panel(executable, name):
            """Starts a panel under Wine with the stand-in runtime, which asks app.package_type
            (id 1) once the first navigation has started; answers (process, log path)."""
            log = os.path.join(work, name + ".log")
            script = os.path.join(work, name + ".script")
            with open(script, "w", encoding="utf-8") as f:
                f.write(f"message {PANEL} 1\\n" + json.dumps({"cmd": "app.package_type", "args": {}}) + "\n")
            env = dict(wine.env, ORVELLA_STANDIN_LOG=wine.windows_path(log), ORVELLA_STANDIN_SCRIPT=wine.windows_path(script))
            return subprocess.Popen([wine.env["ORVELLA_WINE"], executable], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL), log

        def package_type_reply(log, what):
            """The reply to the script's call, {"ok": ..., "value"|"error": ...}, once posted."""
            def reply():
                if not os.path.exists(log):
                    return None
                for line in open(log, encoding="utf-8", errors="replace"):
                    if line.startswith("PostWebMessageAsJson "):
                        ident, _, body = json.loads(line[len("PostWebMessageAsJson "):]).partition("\n")
                        if ident == "1":
                            return json.loads(body)
                return None
            return wait_until(reply, 60, what=f"the answer to app.package_type of {what}")

        def installed_panel_starts_and_answers_msi():
            if not args.standin:
                print("no stand-in runtime in this build: the installed panel is not started")
                return
            panel, log = start_panel("C:\\Program Files\\" + product + "\\orvella.exe", "installed")
            try:
                # The loader beside the installed executable was found, and the panel navigated.
                wait_until(lambda: os.path.exists(log) and "Navigate https://" in open(log, errors="replace").read(),
                           60, what="the installed panel's first navigation")
                assert package_type_reply(log, "the installed panel") == {"ok": True, "value": "msi"}
                assert panel.poll() is None, "the installed panel ended"
            finally:
                stop_process(panel)

        def other_copies_answer_null_while_installed():
            if not args.standin:
                print("no stand-in runtime in this build: no panel is started")
                return
            # The same bytes in a folder of their own, the loader beside them as in the install.
            copy = os.path.join(work, "copy")
            os.makedirs(copy, exist_ok=True)
            for name in ("orvella.exe", "WebView2Loader.dll"):
                shutil.copyfile(os.path.join(install_dir, name), os.path.join(copy, name))
            # (how it is started, expected value): the installed file by another spelling of its
            # path is still the installed one; the copy is not.
            cases = [
                (wine.windows_path(os.path.join(copy, "orvella.exe")), None),
                ("c:\\PROGRAM FILES\\" + product.lower() + "\\Orvella.EXE", "msi"),
            ]
            # One at a time: a second panel of the session would only hand over to the first.
            for i, (what, expected) in enumerate(cases):
                panel, log = start_panel(what, f"case{i}")
                try:
                    assert package_type_reply(log, what) == {"ok": True, "value": expected}, what
                finally:
                    stop_process(panel)

        def support_log_lines():
            """The lines of the support log of the Wine user's panels."""
            found = glob.glob(os.path.join(wine.drive_c, "users", "*", "AppData", "Local", "pl.orvella.desktop", "logs",
                                           "orvella.log"))
            return open(found[0], encoding="utf-8", errors="replace").read().splitlines() if found else []

        def installed_panel_reads_the_settings(expected_policy_line):
            """Starts the installed panel: its start line names exactly IT's settings, with no
            complaint, and it leaves the user's Run key alone while the all-users value is there."""
            if not args.standin:
                print("no stand-in runtime in this build: the installed panel is not started")
                return
            for old in glob.glob(os.path.join(wine.drive_c, "users", "*", "AppData", "Local", "pl.orvella.desktop")):
                shutil.rmtree(old)
            panel, log = start_panel("C:\\Program Files\\" + product + "\\orvella.exe", "with-policy")
            try:
                wait_until(lambda: os.path.exists(log) and "Navigate https://" in open(log, errors="replace").read(),
                           60, what="the installed panel's first navigation")
                policy_lines = [line for line in support_log_lines() if " policy: " in line]
                assert [line.split(" policy: ", 1)[1] for line in policy_lines] == [expected_policy_line], policy_lines
                assert product not in wine.reg_values(USER_RUN), wine.reg_values(USER_RUN)
                # The proxy reaches the web view runtime as its browser argument.
                assert "--proxy-server=http://proxy.clinic.local:3128" in open(log, errors="replace").read()
            finally:
                stop_process(panel)

        def properties_write_exactly_their_values_and_uninstall_removes_them():
            wine.reg_add(RUNTIME_KEYS["machine, 32-bit view"], "120.0.2210.91")
            run_value = f'"C:\\Program Files\\{product}\\orvella.exe"'
            # (properties, the policy values expected, the all-users Run value expected)
            cases = [
                ({"STARTATLOGIN": "1", "PASTERESTOREDELAYMS": "600", "REMOTERESTOREBOUNDMS": "45000",
                  "PROXY": "http://proxy.clinic.local:3128", "LOGLEVEL": "debug"},
                 {"StartAtLogin": ("REG_DWORD", 1), "PasteRestoreDelayMs": ("REG_DWORD", 600),
                  "RemoteRestoreBoundMs": ("REG_DWORD", 45000), "Proxy": ("REG_SZ", "http://proxy.clinic.local:3128"),
                  "LogLevel": ("REG_SZ", "debug")},
                 run_value),
                ({"STARTATLOGIN": "0", "LOGLEVEL": "Warning"},
                 {"StartAtLogin": ("REG_DWORD", 0), "LogLevel": ("REG_SZ", "Warning")}, None),
                # The ends of the ranges; the panel reads words in any case.
                ({"PASTERESTOREDELAYMS": "100", "REMOTERESTOREBOUNDMS": "60000", "PROXY": "NONE"},
                 {"PasteRestoreDelayMs": ("REG_DWORD", 100), "RemoteRestoreBoundMs": ("REG_DWORD", 60000),
                  "Proxy": ("REG_SZ", "NONE")}, None),
                ({"REMOTERESTOREBOUNDMS": "300", "PASTERESTOREDELAYMS": "5000", "PROXY": "system"},
                 {"RemoteRestoreBoundMs": ("REG_DWORD", 300), "PasteRestoreDelayMs": ("REG_DWORD", 5000),
                  "Proxy": ("REG_SZ", "system")}, None),
                # A path is past what a condition can see: written, for the panel to report and skip.
                ({"PROXY": "https://proxy.clinic.local:3128/path"},
                 {"Proxy": ("REG_SZ", "https://proxy.clinic.local:3128/path")}, None),
                # Past the integers Windows Installer's conditions know: never compared, written as
                # given, for the panel to report and skip.
                ({"REMOTERESTOREBOUNDMS": "60001"}, {"RemoteRestoreBoundMs": ("REG_DWORD", 60001)}, None),
            ]
            for i, (properties, expected, expected_run) in enumerate(cases):
                code, out = install_with(properties)
                assert code == 0, (properties, out)
                assert wine.reg_values(POLICY) == expected, (properties, wine.reg_values(POLICY))
                assert wine.reg_values(MACHINE_RUN).get(product) == (("REG_SZ", expected_run) if expected_run else None), \
                    (properties, wine.reg_values(MACHINE_RUN))
                if i == 0:
                    installed_panel_reads_the_settings(
                        "set by IT: StartAtLogin=true, PasteRestoreDelayMs=600, RemoteRestoreBoundMs=45000, "
                        "Proxy=http://proxy.clinic.local:3128, LogLevel=debug")
                code, out = wine.msiexec("/x", wine.windows_path(msi), "/qn")
                assert code == 0, out
                nothing_installed()

        def a_value_the_panel_would_refuse_stops_the_install():
            wine.reg_add(RUNTIME_KEYS["machine, 32-bit view"], "120.0.2210.91")
            # (property, value): each stops the install with the message that names it, and a
            # good value beside it is not written either.
            cases = [
                ("STARTATLOGIN", "2"), ("STARTATLOGIN", "yes"),
                ("PASTERESTOREDELAYMS", "99"), ("PASTERESTOREDELAYMS", "5001"), ("PASTERESTOREDELAYMS", "600ms"),
                ("PROXY", "socks5://proxy.clinic.local:1080"), ("PROXY", "http://it:secret@proxy.clinic.local:3128"),
                ("PROXY", "http://"), ("PROXY", "http://proxy.clinic.local:3128/?x"), ("PROXY", "direct"),
                ("LOGLEVEL", "verbose"),
            ]
            for i, (name, value) in enumerate(cases):
                properties = {"LOGLEVEL": "info"} if name != "LOGLEVEL" else {"PROXY": "none"}
                properties[name] = value
                code, out = install_with(properties)
                assert code == ERROR_INSTALL_FAILURE & 0xFF, (name, value, code, out)
                nothing_installed()
                # What an install with its user interface shows: the property and the value given.
                code, out = wine.run(wine.windows_path(args.probe), wine.windows_path(msi),
                                     *(f"{k}={v}" for k, v in properties.items()))
                assert code == 0 and f"result {ERROR_INSTALL_FAILURE}" in out, (name, value, out)
                assert re.search(rf'^(dialog|message error)[^:]*: {name} is .*, not "{re.escape(value)}"\. Nothing was installed',
                                 out, re.M), (name, value, out)
                nothing_installed()

        def an_upgrade_ends_with_the_properties_given_to_it():
            wine.reg_add(RUNTIME_KEYS["machine, 32-bit view"], "120.0.2210.91")
            code, out = install_with({"STARTATLOGIN": "1", "PROXY": "none"})
            assert code == 0, out
            code, out = wine.msiexec("/i", wine.windows_path(next_msi), "/qn", "LOGLEVEL=debug")
            assert code == 0, out
            assert wine.reg_values(POLICY) == {"LogLevel": ("REG_SZ", "debug")}, wine.reg_values(POLICY)
            assert product not in wine.reg_values(MACHINE_RUN), wine.reg_values(MACHINE_RUN)
            code, out = wine.msiexec("/x", wine.windows_path(next_msi), "/qn")
            assert code == 0, out
            nothing_installed()

        def higher_version_upgrades_in_place():
            before = set(ours())
            code, out = wine.msiexec("/i", wine.windows_path(next_msi), "/qn")
            assert code == 0, out
            entries = ours()
            assert len(entries) == 1 and not set(entries) & before, entries
            assert next(iter(entries.values())).get("DisplayVersion") == next_version, entries
            assert open(os.path.join(install_dir, "orvella.exe"), "rb").read() == open(next_exe, "rb").read()

        def silent_uninstall_leaves_nothing():
            code, out = wine.msiexec("/x", wine.windows_path(next_msi), "/qn")
            assert code == 0, out
            nothing_installed()

        run_tests([
            ("missing_runtime_stops_the_install_with_its_message", missing_runtime_stops_the_install_with_its_message),
            ("each_runtime_key_lets_the_install_proceed", each_runtime_key_lets_the_install_proceed),
            ("silent_install_puts_files_shortcut_and_uninstall_entry", silent_install_puts_files_shortcut_and_uninstall_entry),
            ("installed_panel_starts_and_answers_msi", installed_panel_starts_and_answers_msi),
            ("other_copies_answer_null_while_installed", other_copies_answer_null_while_installed),
            ("higher_version_upgrades_in_place", higher_version_upgrades_in_place),
            ("silent_uninstall_leaves_nothing", silent_uninstall_leaves_nothing),
            ("properties_write_exactly_their_values_and_uninstall_removes_them",
             properties_write_exactly_their_values_and_uninstall_removes_them),
            ("a_value_the_panel_would_refuse_stops_the_install", a_value_the_panel_would_refuse_stops_the_install),
            ("an_upgrade_ends_with_the_properties_given_to_it", an_upgrade_ends_with_the_properties_given_to_it),
        ])
    finally:
        if wine:
            wine.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
