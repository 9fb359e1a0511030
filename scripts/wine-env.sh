#!/usr/bin/env bash
# Starts and stops the environment the Win32 tests run in: a fresh 64-bit Wine prefix in a
# temporary folder, a persistent wineserver, Xvfb and openbox. State goes to <state-dir>/env.
#   scripts/wine-env.sh start <state-dir>   (prints nothing on success)
#   scripts/wine-env.sh stop  <state-dir>   (stops exactly what start started)
set -euo pipefail

command=${1:-}
state=${2:-}
[[ ( $command == start || $command == stop ) && -n $state ]] || {
  echo "usage: wine-env.sh start|stop <state-dir>" >&2
  exit 2
}

wine_binary() {
  if command -v wine64 >/dev/null; then command -v wine64
  elif [[ -x /usr/lib/wine/wine64 ]]; then echo /usr/lib/wine/wine64
  else command -v wine
  fi
}

stop() {
  [[ -f $state/env ]] || return 0
  # shellcheck disable=SC1091
  source "$state/env"
  [[ -n ${ORVELLA_KEEPER_PID:-} ]] && kill "$ORVELLA_KEEPER_PID" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  for pid in "$ORVELLA_OPENBOX_PID" "$ORVELLA_XVFB_PID"; do
    [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$ORVELLA_OPENBOX_PID" "$ORVELLA_XVFB_PID"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  [[ $ORVELLA_WINE_ROOT == /tmp/orvella-wine.* ]] && rm -rf "$ORVELLA_WINE_ROOT"
  rm -f "$state/env"
}

start() {
  stop  # a run that was killed may have left its environment behind
  mkdir -p "$state"
  local root
  root=$(mktemp -d /tmp/orvella-wine.XXXXXX)
  mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache"

  # Xvfb picks a free display itself and writes its number once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$root/display" </dev/null >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do [[ -s $root/display ]] && break; sleep 0.05; done
  [[ -s $root/display ]] || { kill $xvfb; echo "wine-env: Xvfb did not start" >&2; exit 1; }
  local display=":$(head -n1 "$root/display")"

  DISPLAY=$display openbox --sm-disable </dev/null >/dev/null 2>&1 &
  local openbox=$!

  cat >"$state/env" <<ENV
export ORVELLA_WINE_ROOT=$root
export ORVELLA_XVFB_PID=$xvfb
export ORVELLA_OPENBOX_PID=$openbox
export ORVELLA_KEEPER_PID=
export ORVELLA_WINE=$(wine_binary)
export DISPLAY=$display
export WINEPREFIX=$root/prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export HOME=$root/home
export XDG_DATA_HOME=$root/data
export XDG_CONFIG_HOME=$root/config
export XDG_CACHE_HOME=$root/cache
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
ENV
  # shellcheck disable=SC1091
  source "$state/env"
  # Without a window manager every destroyed window waits; make sure openbox has taken over.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  # A persistent wineserver: each later executable starts in about 0.1 s instead of 1 s.
  mkdir -p "$WINEPREFIX"
  # Daemons must not keep the caller's output open: ctest waits for it to close.
  wineserver -p </dev/null >/dev/null 2>&1 || { stop; echo "wine-env: wineserver did not start" >&2; exit 1; }
  "$ORVELLA_WINE" wineboot --init </dev/null >/dev/null 2>&1 || { stop; echo "wine-env: wineboot failed" >&2; exit 1; }

  # Wine's desktop process (explorer.exe) ends a moment after its last client; the next
  # program then starts it again, waits for it, and passes it its own output, which keeps
  # ctest waiting until it ends. A console program that blocks on a pipe stays a client.
  mkfifo "$root/keeper"
  sleep infinity >"$root/keeper" </dev/null 2>/dev/null &
  local keeper=$!
  sed -i "s/^export ORVELLA_KEEPER_PID=.*/export ORVELLA_KEEPER_PID=$keeper/" "$state/env"
  "$ORVELLA_WINE" cmd.exe /k <"$root/keeper" >/dev/null 2>&1 &
}

"$command"
