#!/usr/bin/env bash
# Renders the program's icons from resources/icons/icon.svg and regenerates the default window
# icon's pixels. Needs rsvg-convert (librsvg2-bin), icotool (icoutils), g++ and libpng-dev.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
icons="$root/resources/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The order is the icon group's order: 32 first, then 16 up to 256.
sizes=(32 16 24 48 64 256)
for size in "${sizes[@]}"; do
  rsvg-convert --width "$size" --height "$size" --format png "$icons/icon.svg" -o "$icons/icon-$size.png"
done
cp "$icons/icon-32.png" "$icons/32x32.png"
rsvg-convert --width 128 --height 128 --format png "$icons/icon.svg" -o "$icons/128x128.png"
cp "$icons/icon-256.png" "$icons/128x128@2x.png"

# -r keeps each PNG unchanged inside the .ico (every image PNG-compressed, 32 px first).
raw=()
for size in "${sizes[@]}"; do raw+=(-r "$icons/icon-$size.png"); done
icotool -c "${raw[@]}" -o "$icons/icon.ico"

g++ -std=c++20 -O1 -Wall -Wextra -Werror "$root/tools/icons/png_to_rgba.cpp" -o "$work/png_to_rgba" \
    $(pkg-config --cflags --libs libpng)
"$work/png_to_rgba" "$icons/32x32.png" "$root/src/config/default_icon_rgba.inc"
echo "make-icons: icons and src/config/default_icon_rgba.inc regenerated"
