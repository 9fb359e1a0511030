#!/usr/bin/env bash
# The main job: installs what it needs, builds the development flavour, serves the demo page and
# runs the panel on it.
#
#  With a display: the panel appears above the other windows; the demo server runs until the
#  panel exits. Without one: a private X session (Xvfb, openbox, xcompmgr), the panel beside a
#  small target window, one scripted paste into the target, and a screenshot (PNG) whose path is
#  printed. Everything started here is stopped by its PID, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."

port=3000
screenshot=${ORVELLA_DEMO_SCREENSHOT:-build/dev/orvella-demo.png}
jobs=$(( $(nproc) > 1 ? $(nproc) : 1 ))

scripts/install-deps.sh build run
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
panel=build/dev/src/app/orvella

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  if port_in_use; then
    echo "run: something already serves 127.0.0.1:$port; the panel shows whatever it serves at /app/desktop/panel"
    exec "$panel"
  fi
  server_pid=""
  stop_server() { [[ -z $server_pid ]] || kill "$server_pid" 2>/dev/null || true; }
  trap stop_server EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  python3 demo/server.py --port "$port" &
  server_pid=$!
  for _ in $(seq 100); do
    port_in_use && break
    kill -0 "$server_pid" 2>/dev/null || { echo "run: the demo server did not start" >&2; exit 1; }
    sleep 0.1
  done
  status=0
  "$panel" || status=$?
  exit "$status"
fi

echo "run: no reachable display; running the demo in a private X session"
if port_in_use; then
  echo "run: 127.0.0.1:$port is in use; stop what serves it and run again" >&2
  exit 1
fi
cmake -S demo/fixture -B build/demo/fixture -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/demo/fixture -j "$jobs" --target orvella_text_fixture
mkdir -p "$(dirname "$screenshot")"
exec python3 demo/headless.py --panel "$panel" --fixture build/demo/fixture/fixtures/orvella_text_fixture \
  --screenshot "$screenshot" --port "$port"
