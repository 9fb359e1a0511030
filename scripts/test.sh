#!/usr/bin/env bash
# Runs every test from a fresh clone: installs packages, builds each flavour, runs ctest.
#   default  release flavour: unit, conformance and end-to-end tests (Xvfb)
#   asan     the same suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   sway     the release build natively on Wayland: headless sway sessions (label sway)
#   win      mingw-w64 cross build, Win32 tests under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[[ ${#stages[@]} -gt 0 ]] || stages=(default asan sway win)

groups="build run test package"
[[ " ${stages[*]} " == *" sway "* ]] && groups+=" wayland"
[[ " ${stages[*]} " == *" win "* && -f cmake/mingw-w64.cmake ]] && groups+=" windows"
scripts/install-deps.sh $groups

jobs=$(nproc)
for stage in "${stages[@]}"; do
  if [[ $stage == win && ! -f cmake/mingw-w64.cmake ]]; then
    echo "== $stage: no cross build yet, skipped"
    continue
  fi
  # The sway stage tests the release build of the default stage.
  build=$stage
  [[ $stage == sway ]] && build=default
  echo "== $stage: configure and build"
  cmake --preset "$build" >/dev/null
  cmake --build --preset "$build" -j "$jobs"
  echo "== $stage: test"
  # A test that fails is run once more: the X server, the window manager and Wine answer late now
  # and then on a busy machine. A failure that repeats fails the run; ctest lists both runs.
  ctest --preset "$stage" -j "$jobs" --repeat until-pass:2
done
