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

# wixl looks source files up relative to the .wxs file's folder and refuses absolute names:
# hand it every existing absolute path relative to that folder.
defines=()
for name in "${order[@]}"; do
  value=${values[$name]}
  [[ $value == /* && -e $value ]] && value=$(realpath -s --relative-to="$here" "$value")
  defines+=(-D "$name=$value")
done
mkdir -p "$(dirname "$output")"
wixl --arch x64 "${defines[@]}" -o "$output" "$here/orvella.wxs"
