#!/usr/bin/env python3
"""Builds the Debian package from a configured build (cpack), then checks it the way a clinic's
machine would meet it: lintian, its files, its desktop and AppStream entries under Debian's
validators, its Depends against the libraries the binary links, and the unpacked panel starting
under Xvfb."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the harness lives in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Session, run_tests  # noqa: E402
from desktop_metadata import desktop_metadata_problems  # noqa: E402

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def build_package(build_dir, out_dir):
    result = run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out_dir])
    assert result.returncode == 0, result.stdout
    debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
    assert len(debs) == 1, (debs, result.stdout)
    return os.path.join(out_dir, debs[0])


def control_fields(deb):
    text = run(["dpkg-deb", "-f", deb], check=True).stdout
    fields, key = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line[1:]
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def depends_names(depends):
    """'libc6 (>= 2.34), liba | libb' -> {'libc6', 'liba', 'libb'}"""
    names = set()
    for clause in depends.split(","):
        for alternative in clause.split("|"):
            names.add(alternative.split("(")[0].strip().split(":")[0])
    return names - {""}


def library_packages(sonames):
    """{soname: the Debian package that ships the library the dynamic linker loads for it}"""
    cache = run(["ldconfig", "-p"], check=True).stdout
    candidates = {}
    for soname in sonames:
        paths = re.findall(rf"^\s*{re.escape(soname)} \(libc6,x86-64[^)]*\) => (\S+)$", cache, re.M)
        assert paths, f"the dynamic linker does not know {soname}"
        # Debian 12 registers some libraries under /lib, others under /usr/lib (merged /usr).
        found = {paths[0], os.path.realpath(paths[0])}
        for p in list(found):
            found.add(p[len("/usr"):] if p.startswith("/usr/lib/") else "/usr" + p)
        candidates[soname] = found
    # One dpkg -S for all paths: each call reads the whole package database.
    owners = {}
    listing = run(["dpkg", "-S", *sorted(set().union(*candidates.values()))]).stdout
    for line in listing.splitlines():
        package, sep, path = line.partition(": ")
        if sep:
            owners[path.strip()] = package.split(":")[0].strip()
    result = {}
    for soname, paths in candidates.items():
        packages = {owners[p] for p in paths if p in owners}
        assert len(packages) == 1, f"{soname}: owners {packages} of {sorted(paths)}"
        result[soname] = packages.pop()
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--app-config", required=True, help="src/config/app_config.cpp")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="orvella-deb-")
    try:
        deb = build_package(args.build_dir, os.path.join(work, "out"))
        root = os.path.join(work, "root")
        run(["dpkg-deb", "-x", deb, root], check=True)
        fields = control_fields(deb)
        panel = os.path.join(root, "usr", "bin", "orvella")

        def maker():
            """The maker as the build's settings give it to the panel."""
            settings = open(os.path.join(args.build_dir, "src/config/generated/config/build_settings.h"),
                            encoding="utf-8").read()
            return re.search(r'kMaker = "([^"]*)"', settings).group(1)

        def lintian_reports_no_errors():
            result = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb])
            errors = [l for l in result.stdout.splitlines() if l.startswith("E:")]
            assert result.returncode == 0 and not errors, result.stdout
            if result.stdout.strip():
                print(result.stdout.strip())  # the warnings, for the log

        def files_of_a_desktop_application_under_usr():
            assert os.access(panel, os.X_OK), "usr/bin/orvella missing or not executable"
            assert sorted(os.listdir(os.path.join(root, "usr", "bin"))) == ["orvella"]
            for size in ICON_SIZES:
                assert os.path.isfile(os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/orvella.png")), size
            assert os.path.isfile(os.path.join(root, "usr/share/icons/hicolor/scalable/apps/orvella.svg"))
            entry = open(os.path.join(root, "usr/share/applications/orvella.desktop"), encoding="utf-8").read()
            assert "\nIcon=orvella\n" in entry, entry
            assert os.path.isfile(os.path.join(root, "usr/share/man/man1/orvella.1.gz"))
            doc = os.path.join(root, "usr/share/doc", fields["Package"])
            assert sorted(os.listdir(doc)) == ["changelog.gz", "copyright"], os.listdir(doc)

        def desktop_and_appstream_entries_pass_the_validators():
            # Exec as the panel's path once the package is installed, not in the unpacked tree.
            problems = desktop_metadata_problems(os.path.join(root, "usr", "share"), "/usr/bin/orvella",
                                                 fields["Version"], maker())
            assert not problems, "\n".join(problems)

        def control_fields_are_the_programs_own():
            # The package must present what the panel itself says, so a copy that drifts shows:
            # the version as compiled into the panel, the maker as the build's settings give it
            # to the panel, the description and name as the configuration record spells them.
            # (The compiler builds short strings from immediates, so only the version is sure
            # to appear in the binary as one piece.)
            assert fields["Version"].encode() in open(panel, "rb").read(), fields["Version"]
            assert fields["Maintainer"].startswith(maker() + " <"), (fields["Maintainer"], maker())
            record = open(args.app_config, encoding="utf-8").read()
            expected = re.search(r'\.description = "([^"]+)"', record).group(1)
            assert fields["Description"].split("\n")[0] == expected, fields["Description"]
            assert re.search(r'\.package_name = "%s"' % re.escape(fields["Package"]), record), fields["Package"]
            assert fields["Architecture"] == run(["dpkg", "--print-architecture"], check=True).stdout.strip()

        def depends_names_every_linked_library():
            needed = re.findall(r"^\s*NEEDED\s+(\S+)$", run(["objdump", "-p", panel], check=True).stdout, re.M)
            assert "libwebkit2gtk-4.1.so.0" in needed, needed
            declared = depends_names(fields.get("Depends", ""))
            missing = {lib: pkg for lib, pkg in library_packages(needed).items() if pkg not in declared}
            assert not missing, f"Depends ({fields.get('Depends')}) lacks {missing}"

        def unpacked_panel_starts_to_its_window():
            with Session() as s:
                started = s.start_panel(panel)
                window = started.window_id(timeout=30)
                assert started.map_state(window) == "IsViewable", started.log()
                assert started.proc.poll() is None, started.log()

        run_tests([
            ("lintian_reports_no_errors", lintian_reports_no_errors),
            ("files_of_a_desktop_application_under_usr", files_of_a_desktop_application_under_usr),
            ("desktop_and_appstream_entries_pass_the_validators", desktop_and_appstream_entries_pass_the_validators),
            ("control_fields_are_the_programs_own", control_fields_are_the_programs_own),
            ("depends_names_every_linked_library", depends_names_every_linked_library),
            ("unpacked_panel_starts_to_its_window", unpacked_panel_starts_to_its_window),
        ])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
