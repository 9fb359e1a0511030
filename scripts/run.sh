#!/usr/bin/env bash
# The main job: installs what it needs, builds the development flavour and runs the panel.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build run
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"

exe=build/dev/src/app/orvella
if [[ ! -x $exe ]]; then
  echo "run: the panel executable is not built yet; the portable core was built in build/dev" >&2
  exit 0
fi
exec "$exe"
