#!/usr/bin/env bash
# Builds what the working-day benchmark drives (the test build of the panel and the text
# fixture) in build/bench-day and plays the day; arguments go to day_bench.py (--scale, --rounds).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build run test
cmake --preset default -B build/bench-day >/dev/null
cmake --build build/bench-day -j "$(nproc)" --target orvella_e2e_panel orvella_text_fixture
exec python3 benchmarks/day/day_bench.py --panel build/bench-day/tests/e2e/orvella_e2e_panel \
    --fixture build/bench-day/tests/fixtures/orvella_text_fixture "$@"
