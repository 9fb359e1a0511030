#!/usr/bin/env bash
# Runs one cross-built Windows executable under Wine, with the output's \r removed.
#   scripts/wine-exec.sh [--state=<dir>] program.exe [arguments...]
# With a running environment in <dir> (scripts/wine-env.sh start) it uses that one; otherwise
# it starts a private environment for this one run and stops it afterwards.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

state=""
if [[ ${1:-} == --state=* ]]; then
  state=${1#--state=}
  shift
fi
[[ $# -ge 1 ]] || { echo "usage: wine-exec.sh [--state=<dir>] program.exe [arguments...]" >&2; exit 2; }

if [[ -z $state || ! -f $state/env ]]; then
  state=$(mktemp -d /tmp/orvella-wine-state.XXXXXX)
  trap '"$here/wine-env.sh" stop "$state"; rm -rf "$state"' EXIT
  "$here/wine-env.sh" start "$state" || exit 1
fi
# shellcheck disable=SC1091
source "$state/env"
# Tests find the environment's helpers (xdotool, xprop) and the state through these.
export ORVELLA_WINE_STATE=$state

"$ORVELLA_WINE" "$@" 2>&1 | tr -d '\r'
exit "${PIPESTATUS[0]}"
