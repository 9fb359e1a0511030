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

package_windows() {
  local build=$root/build/package-win
  echo "== windows: release flavour in $build"
  cmake --preset win -B "$build" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
  local values=$build/packaging/msi-values.txt
  local name exe stage msi
  name=$(sed -n 's/^ProductName=//p' "$values")
  exe=$(sed -n 's/^OrvellaExe=//p' "$values")
  msi=$out/$(cat "$build/packaging/msi-file-name.txt")
  # The executable is signed before it goes into the MSI, then the MSI itself; a copy is
  # signed, so the build tree keeps what the linker wrote.
  stage=$build/stage
  rm -rf "$stage" && mkdir -p "$stage"
  cp "$exe" "$stage/orvella.exe"
  packaging/windows/sign.sh --name="$name" "$stage/orvella.exe"
  rm -f "$out"/*.msi
  packaging/windows/build-msi.sh "$values" "$msi" OrvellaExe="$stage/orvella.exe"
  packaging/windows/sign.sh --name="$name" "$msi"
  echo "package: $msi"
}

for target in "${targets[@]}"; do
  "package_$target"
done
