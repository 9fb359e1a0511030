#!/usr/bin/env bash
# Installs the Debian packages a job needs, without recommends; safe to run again.
# Usage: scripts/install-deps.sh [build] [run] [test] [wayland] [windows] [fuzz] [bench] [icons] [package]
set -euo pipefail

declare -A groups=(
  [build]="g++ cmake ninja-build pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev libxres-dev
           nlohmann-json3-dev libicu-dev libpng-dev libayatana-appindicator3-dev
           libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols libgtk-layer-shell-dev libxkbcommon-dev"
  # Everything the panel needs at run time, named explicitly (the GL drivers are only a
  # recommendation of WebKit, but its web process aborts without them).
  [run]="libgtk-3-0 libwebkit2gtk-4.1-0 libx11-6 libxtst6 libxres1 libicu72 libpng16-16 libayatana-appindicator3-1 libgl1-mesa-dri
         libwayland-client0 libgtk-layer-shell0 libxkbcommon0
         xvfb openbox xcompmgr x11-utils xdotool dbus python3 openssl imagemagick"
  # chromium: the WebView2 page script runs in its engine (tests/unit/host/chromium).
  [test]="libgtest-dev libgmock-dev xvfb openbox xdotool x11-utils dbus xcompmgr python3 openssl imagemagick chromium
         tint2 x11-xkb-utils xkb-data libxml2-utils"
  [windows]="g++-mingw-w64-x86-64-posix wine64 wine icoutils xvfb openbox xdotool x11-utils"
  # The Wayland stage: a headless sway session as a user of its own, its screenshots, the reference
  # clipboard tool, a virtual keyboard that gives the headless seat a keyboard (wtype), a native
  # terminal as another program's window (foot) and the X server a Wayland session starts for X11
  # programs.
  [wayland]="sway grim wl-clipboard wtype foot xwayland wlr-randr passwd"
  [fuzz]="clang libclang-rt-14-dev"
  # Only to redraw the icons from their source (tools/icons/make-icons.sh).
  [icons]="librsvg2-bin icoutils g++ libpng-dev"
  # The side-by-side benchmarks (benchmarks/compare): the browser a user would pick instead.
  [bench]="chromium"
  # Installable releases (scripts/package.sh): the .deb, its checks, the MSI and signing.
  [package]="dpkg-dev fakeroot file lintian msitools wixl osslsigncode openssl
             desktop-file-utils appstream"
)

wanted=()
for group in "${@:-build run test}"; do
  for group_name in $group; do
    [[ -n "${groups[$group_name]+x}" ]] || { echo "install-deps: unknown group '$group_name'" >&2; exit 2; }
    read -r -a pkgs <<<"$(echo ${groups[$group_name]})"
    wanted+=("${pkgs[@]}")
  done
done

fetch_sdk() {
  [[ " ${*:-} " == *" windows "* ]] || return 0
  "$(dirname "$0")/fetch-webview2-sdk.sh" >/dev/null
}

missing=()
for pkg in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  fetch_sdk $(printf '%s ' "$@")
  exit 0
fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fetch_sdk $(printf '%s ' "$@")
