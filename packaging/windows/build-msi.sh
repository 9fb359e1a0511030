#!/usr/bin/env bash
# Builds the MSI from packaging/windows/orvella.wxs with wixl.
#   build-msi.sh <values-file> <output.msi> [Name=Value ...]
# <values-file> (written by cmake/packaging-msi.cmake) holds one Name=Value per line: the
# product's values and the files to pack. Name=Value arguments replace single values, e.g. a
# signed copy of orvella.exe, or a higher Version for an upgrade test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -ge 2 ]] || { echo "usage: build-msi.sh <values-file> <output.msi> [Name=Value ...]" >&2; exit 2; }
values_file=$1
output=$2
shift 2

declare -A values=()
order=()
add() {
  local name=${1%%=*}
  [[ $1 == *=* && -n $name ]] || { echo "build-msi: not Name=Value: '$1'" >&2; exit 2; }
  [[ -n ${values[$name]+x} ]] || order+=("$name")
  values[$name]=${1#*=}
}
while IFS= read -r line || [[ -n $line ]]; do
  [[ -z $line || $line == \#* ]] || add "$line"
done <"$values_file"
for arg in "$@"; do add "$arg"; done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-msi.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Debian's wixl stops at a <Condition> inside a <Component>, ignores Secure="yes" on a
# <Property> with a warning, and writes SecureCustomProperties itself when the package has a
# MajorUpgrade (a second one in the source clashes with it). The .wxs keeps the toolset's own
# form; wixl is handed a copy without those parts, and they go into the built database after:
# the conditions into the Component table, the secure names onto SecureCustomProperties.
python3 - "$here/orvella.wxs" "$work" <<'PYTHON'
import sys
import xml.etree.ElementTree as ET

NS = "http://schemas.microsoft.com/wix/2006/wi"
source, work = sys.argv[1], sys.argv[2]
ET.register_namespace("", NS)
tree = ET.parse(source, ET.XMLParser(target=ET.TreeBuilder(insert_comments=True)))
conditions, secure = [], []
for parent in tree.iter():
    for child in list(parent):
        if child.tag == f"{{{NS}}}Component":
            for condition in child.findall(f"{{{NS}}}Condition"):
                text = (condition.text or "").strip()
                if not text or "'" in text or "\t" in text or "\n" in text:
                    sys.exit(f"build-msi: component {child.get('Id')}: a condition is one line, not empty, without '")
                conditions.append((child.get("Id"), text))
                child.remove(condition)
        elif child.tag == f"{{{NS}}}Property" and child.get("Secure") == "yes":
            secure.append(child.get("Id"))
            del child.attrib["Secure"]
            if child.get("Value") is None and len(child) == 0:
                parent.remove(child)  # a public property with no default has no row of its own
tree.write(f"{work}/orvella.wxs", encoding="utf-8", xml_declaration=True)
with open(f"{work}/conditions.txt", "w", encoding="utf-8") as out:
    out.writelines(f"{component}\t{condition}\n" for component, condition in conditions)
with open(f"{work}/secure.txt", "w", encoding="utf-8") as out:
    out.write(";".join(secure))
PYTHON

# wixl looks source files up relative to the .wxs file's folder and refuses absolute names:
# hand it every existing absolute path relative to that folder (the copy's).
defines=()
for name in "${order[@]}"; do
  value=${values[$name]}
  [[ $value == /* && -e $value ]] && value=$(realpath -s --relative-to="$work" "$value")
  defines+=(-D "$name=$value")
done
mkdir -p "$(dirname "$output")"
wixl --arch x64 "${defines[@]}" -o "$output" "$work/orvella.wxs"

queries=()
while IFS=$'\t' read -r component condition; do
  queries+=(-q "UPDATE \`Component\` SET \`Condition\` = '$condition' WHERE \`Component\` = '$component'")
done <"$work/conditions.txt"
secure=$(<"$work/secure.txt")
if [[ -n $secure ]]; then
  # msiinfo ends its lines with CR LF.
  existing=$(msiinfo export "$output" Property | awk -F'\t' '$1 == "SecureCustomProperties" { sub(/\r$/, "", $2); print $2 }')
  if [[ -n $existing ]]; then
    queries+=(-q "UPDATE \`Property\` SET \`Value\` = '$existing;$secure' WHERE \`Property\` = 'SecureCustomProperties'")
  else
    queries+=(-q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', '$secure')")
  fi
fi
[[ ${#queries[@]} -eq 0 ]] || msibuild "$output" "${queries[@]}"
