#!/usr/bin/env python3
"""The Group Policy administrative template: the .admx and both .adml files valid against the
schema (xmllint), every string and presentation the .admx names defined in each language, and
each setting's value name and range the same as the program's own key table (config/it_policy.h)."""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
POLICY = ROOT / "packaging" / "windows" / "policy"
NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
LANGUAGES = ("en-US", "pl-PL")


def main() -> int:
    failures = []
    admx = POLICY / "orvella.admx"
    admls = {lang: POLICY / lang / "orvella.adml" for lang in LANGUAGES}
    for path in [admx, *admls.values()]:
        run = subprocess.run(["xmllint", "--noout", "--schema", str(POLICY / "PolicyDefinitions.xsd"), str(path)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            failures.append(f"{path.name}: not valid against the schema:\n{run.stderr}")

    text = admx.read_text(encoding="utf-8")
    strings = set(re.findall(r"\$\(string\.([A-Za-z0-9_.-]+)\)", text))
    presentations = set(re.findall(r"\$\(presentation\.([A-Za-z0-9_.-]+)\)", text))
    for lang, path in admls.items():
        root = ET.parse(path).getroot()
        defined = {s.get("id") for s in root.iterfind(".//p:stringTable/p:string", NS)}
        shown = {s.get("id") for s in root.iterfind(".//p:presentationTable/p:presentation", NS)}
        for missing in sorted(strings - defined):
            failures.append(f"{lang}: string {missing} is used by the .admx but not defined")
        for missing in sorted(presentations - shown):
            failures.append(f"{lang}: presentation {missing} is used by the .admx but not defined")

    # The program's table: {"Name", PolicyType::X, "default"[, min, max]}.
    header = (ROOT / "src" / "config" / "it_policy.h").read_text(encoding="utf-8")
    table = {m.group(1): (m.group(2), m.group(3), m.group(4))
             for m in re.finditer(r'\{"(\w+)", PolicyType::(\w+), "[^"]*"(?:, (\d+), (\d+))?\}', header)}
    if len(table) < 5:
        failures.append(f"cannot read the key table from it_policy.h: {table}")
    root = ET.parse(admx).getroot()
    seen = set()
    for policy in root.iterfind(".//p:policy", NS):
        if policy.get("key") != r"SOFTWARE\Policies\Orvella":
            failures.append(f"{policy.get('name')}: writes under {policy.get('key')}")
        names = [policy.get("valueName")] if policy.get("valueName") else []
        for element in policy.iterfind("p:elements/*", NS):
            names.append(element.get("valueName"))
            entry = table.get(element.get("valueName"))
            if entry and entry[0] == "Milliseconds" and (element.get("minValue"), element.get("maxValue")) != entry[1:]:
                failures.append(f"{element.get('valueName')}: range {element.get('minValue')}-{element.get('maxValue')}"
                                f" in the .admx, {entry[1]}-{entry[2]} in the program")
        for name in names:
            if name not in table:
                failures.append(f"{policy.get('name')}: value {name} is not a setting of the program")
            seen.add(name)
    for name in sorted(set(table) - seen):
        failures.append(f"{name}: a setting of the program that the template does not offer")

    for failure in failures:
        print("FAIL:", failure)
    print("policy template:", "ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
