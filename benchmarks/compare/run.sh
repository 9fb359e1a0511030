#!/usr/bin/env bash
# Builds what the side-by-side benchmarks measure (build/demo/bench) and runs them: three runs,
# every figure as the median and spread of its ratios beside the goal. Arguments go to
# compare.py (for example --levers for the engine settings one at a time, --no-chromium).
# Installs Debian's chromium (the comparison's browser) when it is missing. Never fails on a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build run test bench
cmake -S benchmarks/compare -B build/demo/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/demo/bench -j 2 --target orvella orvella_bridge_bench orvella_payload_bench \
  orvella_paste_benchmark orvella_compare_bare_webkit orvella_compare_event_bench orvella_text_fixture
exec python3 benchmarks/compare/compare.py --build-dir build/demo/bench "$@"
