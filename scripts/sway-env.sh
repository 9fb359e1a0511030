#!/usr/bin/env bash
# Starts and stops the Wayland session the sway tests run in: headless sway (pixman renderer, one
# 1280x800 output) in a runtime folder of its own, run by an unprivileged user because sway will not
# run as root. State goes to <state-dir>/env (WAYLAND_DISPLAY as an absolute path, SWAYSOCK,
# XDG_RUNTIME_DIR, the compositor's PID).
#   scripts/sway-env.sh start <state-dir> [<config-line> ...]   (prints nothing on success)
#   scripts/sway-env.sh stop  <state-dir>                       (stops exactly what start started)
# A process of root's may use the session as it is (root reaches the user's sockets); run a
# client as the session's user with: runuser -u "$ORVELLA_SWAY_USER" -- env ... <program>.
set -euo pipefail

command=${1:-}
state=${2:-}
[[ ( $command == start || $command == stop ) && -n $state ]] || {
  echo "usage: sway-env.sh start|stop <state-dir> [<config-line> ...]" >&2
  exit 2
}
shift 2

user=orvella-sway

stop() {
  [[ -f $state/env ]] || return 0
  # shellcheck disable=SC1091
  source "$state/env"
  if [[ -n ${ORVELLA_SWAY_PID:-} ]]; then
    kill "$ORVELLA_SWAY_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$ORVELLA_SWAY_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$ORVELLA_SWAY_PID" 2>/dev/null || true
  fi
  [[ ${ORVELLA_SWAY_ROOT:-} == /tmp/orvella-sway.* ]] && rm -rf "$ORVELLA_SWAY_ROOT"
  rm -f "$state/env"
}

start() {
  stop  # a run that was killed may have left its session behind
  mkdir -p "$state"
  if [[ $(id -u) -eq 0 ]]; then
    id "$user" >/dev/null 2>&1 || useradd --system --create-home --shell /usr/sbin/nologin "$user"
    run_as=(runuser -u "$user" --)
  else
    user=$(id -un)
    run_as=()
  fi
  local root
  root=$(mktemp -d /tmp/orvella-sway.XXXXXX)
  chmod 755 "$root"
  mkdir -p "$root/runtime" "$root/home"
  chmod 700 "$root/runtime"
  chown "$user" "$root/runtime" "$root/home"
  {
    echo "output HEADLESS-1 resolution 1280x800"
    echo "default_border none"
    echo "focus_follows_mouse no"
    for line in "$@"; do echo "$line"; done
  } >"$root/config"
  chmod 644 "$root/config"

  # Daemons must not keep the caller's output open: ctest waits for it to close.
  setsid "${run_as[@]}" env -i PATH=/usr/bin:/bin HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway --config "$root/config" </dev/null >"$root/sway.log" 2>&1 &
  local launcher=$!
  local socket="" ipc=""
  for _ in $(seq 100); do
    socket=$(find "$root/runtime" -maxdepth 1 -name 'wayland-*' -type s 2>/dev/null | head -n1)
    ipc=$(find "$root/runtime" -maxdepth 1 -name 'sway-ipc.*.sock' -type s 2>/dev/null | head -n1)
    [[ -n $socket && -n $ipc ]] && break
    sleep 0.05
  done
  # The compositor itself, not runuser: its PID is in the IPC socket's name.
  local pid=""
  [[ $ipc =~ sway-ipc\.[0-9]+\.([0-9]+)\.sock$ ]] && pid=${BASH_REMATCH[1]}
  if [[ -z $socket || -z $ipc || ! $pid =~ ^[0-9]+$ ]]; then
    kill "$launcher" 2>/dev/null || true
    echo "sway-env: sway did not start:" >&2
    tail -n 20 "$root/sway.log" >&2 || true
    rm -rf "$root"
    exit 1
  fi
  cat >"$state/env" <<ENV
export ORVELLA_SWAY_ROOT=$root
export ORVELLA_SWAY_PID=$pid
export ORVELLA_SWAY_USER=$user
export XDG_RUNTIME_DIR=$root/runtime
export WAYLAND_DISPLAY=$socket
export SWAYSOCK=$ipc
export XDG_SESSION_TYPE=wayland
ENV
  # Ready once the IPC answers.
  for _ in $(seq 100); do
    SWAYSOCK=$ipc swaymsg -t get_version >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  stop
  echo "sway-env: sway's IPC did not answer" >&2
  exit 1
}

"$command" "$@"
