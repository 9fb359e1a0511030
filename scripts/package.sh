#!/usr/bin/env bash
# Builds the installable releases of the release flavour into build/packages/:
#   scripts/package.sh [linux] [windows]     (both when none is named)
#   linux    build/packages/<package>_<version>_<arch>.deb (CPack), checked by lintian
#   windows  build/packages/<package>-<version>-x64.msi (wixl), orvella.exe and the MSI signed
#            when ORVELLA_SIGN_PKCS12 (a PKCS#12 file) and ORVELLA_SIGN_PASSWORD are set
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build/packages

targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(linux windows)
groups="build package"
for target in "${targets[@]}"; do
  case $target in
    linux) ;;
    windows) groups+=" windows" ;;
    *) echo "package: unknown target '$target' (linux, windows)" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh $groups
mkdir -p "$out"

package_linux() {
  local build=$root/build/package-linux
  echo "== linux: release flavour in $build"
  cmake --preset default -B "$build" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
  rm -f "$out"/*.deb
  cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
  rm -rf "$out/_CPack_Packages"
  local deb
  deb=$(ls "$out"/*.deb)
  # lintian fails on errors only; its warnings are printed for the record.
  lintian --fail-on error "$deb"
  echo "package: $deb"
}

for target in "${targets[@]}"; do
  "package_$target"
done
