#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks the executable, the icons, the desktop
entry and the AppStream entry the desktop needs to show, start and list the panel; then once more
into a prefix whose path needs quoting in the desktop entry."""

import argparse
import configparser
import filecmp
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from desktop_metadata import desktop_metadata_problems

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check(prefix, executable, version, maker):
    problems = []

    bin_dir = os.path.join(prefix, "bin")
    installed = sorted(os.listdir(bin_dir)) if os.path.isdir(bin_dir) else []
    # Only the release panel: a test build (which trusts the test certificate) must never ship.
    if installed != ["orvella"]:
        problems.append(f"bin/ holds {installed}, expected only the panel 'orvella'")
    else:
        exe = os.path.join(bin_dir, "orvella")
        if not os.access(exe, os.X_OK):
            problems.append("bin/orvella is not executable")
        if not filecmp.cmp(exe, executable, shallow=False):
            problems.append(f"bin/orvella differs from the built {executable}")

    hicolor = os.path.join(prefix, "share", "icons", "hicolor")
    for size in ICON_SIZES:
        icon = os.path.join(hicolor, f"{size}x{size}", "apps", "orvella.png")
        if not os.path.isfile(icon):
            problems.append(f"missing icon {os.path.relpath(icon, prefix)}")
        elif png_size(icon) != (size, size):
            problems.append(f"{os.path.relpath(icon, prefix)} is {png_size(icon)}, not {size}x{size}")
    svg = os.path.join(hicolor, "scalable", "apps", "orvella.svg")
    if not os.path.isfile(svg) or b"<svg" not in open(svg, "rb").read(4096):
        problems.append("missing or malformed scalable icon")

    entry_path = os.path.join(prefix, "share", "applications", "orvella.desktop")
    if not os.path.isfile(entry_path):
        problems.append("missing desktop entry share/applications/orvella.desktop")
        return problems
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(entry_path, encoding="utf-8")
    entry = parser["Desktop Entry"] if parser.has_section("Desktop Entry") else {}
    if entry.get("Type") != "Application" or not entry.get("Name"):
        problems.append("the desktop entry is not an application with a name")
    if entry.get("Icon") != "orvella":
        problems.append(f"the desktop entry's icon is '{entry.get('Icon')}', not the installed 'orvella'")
    if entry.get("Terminal") != "false":
        problems.append("the desktop entry would open a terminal")
    if not (entry.get("Categories") or "").endswith(";"):
        problems.append("the desktop entry's categories do not end with ';'")
    # The start-at-login entry IT may link into /etc/xdg/autostart: the same program, never
    # installed where it would start the panel for everyone on its own.
    autostart = os.path.join(prefix, "share", "orvella", "autostart", "orvella.desktop")
    if not os.path.isfile(autostart) or open(autostart, "rb").read() != open(entry_path, "rb").read():
        problems.append("missing share/orvella/autostart/orvella.desktop, or it is not the program's desktop entry")
    if os.path.exists(os.path.join(prefix, "etc", "xdg", "autostart")):
        problems.append("the install starts the panel at login for everyone (etc/xdg/autostart)")
    return problems + desktop_metadata_problems(os.path.join(prefix, "share"), os.path.join(bin_dir, "orvella"),
                                                version, maker)


def install(build_dir, prefix):
    """None when `cmake --install` succeeded, else its output."""
    result = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return None if result.returncode == 0 else result.stdout.decode(errors="replace") + "\ncmake --install failed"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--executable", required=True)
    parser.add_argument("--version", required=True, help="the project's version")
    args = parser.parse_args()
    settings = open(os.path.join(args.build_dir, "src/config/generated/config/build_settings.h"),
                    encoding="utf-8").read()
    maker = re.search(r'kMaker = "([^"]*)"', settings).group(1)
    work = tempfile.mkdtemp(prefix="orvella-install-")
    try:
        failed = False
        # The second prefix: a folder name an administrator may choose, which Exec must quote.
        for prefix in (os.path.join(work, "plain"), os.path.join(work, "Or$vella \"x\"")):
            failure = install(args.build_dir, prefix)
            problems = [failure] if failure else check(prefix, args.executable, args.version, maker)
            for p in problems:
                print(f"FAIL ({os.path.basename(prefix)}):", p)
            if not problems:
                print(f"installed layout in {prefix} is complete")
            failed = failed or bool(problems)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
