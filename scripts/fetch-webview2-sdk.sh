#!/usr/bin/env bash
# Fetches the pinned WebView2 SDK (tools/webview2/sdk.env) with dotnet into a cache outside the
# source tree, checks the package's SHA-512, and prints the SDK folder. A no-op when it is there.
#   ORVELLA_WEBVIEW2_CACHE   the cache folder (default: ~/.cache/orvella/webview2)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=/dev/null
source <(grep -E '^WEBVIEW2_[A-Z0-9]+=' "$root/tools/webview2/sdk.env")
cache="${ORVELLA_WEBVIEW2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvella/webview2}"
id="${WEBVIEW2_PACKAGE,,}"
sdk="$cache/$id/$WEBVIEW2_VERSION"
nupkg="$sdk/$id.$WEBVIEW2_VERSION.nupkg"

check() { [[ -f "$nupkg" ]] && [[ "$(sha512sum "$nupkg" | cut -d' ' -f1)" == "$WEBVIEW2_SHA512" ]]; }

if ! check; then
  command -v dotnet >/dev/null || { echo "fetch-webview2-sdk: the dotnet command is needed to fetch the SDK" >&2; exit 1; }
  rm -rf "$sdk"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cp "$root/tools/webview2/fetch.proj" "$work/"
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  echo "fetch-webview2-sdk: restoring $WEBVIEW2_PACKAGE $WEBVIEW2_VERSION" >&2
  dotnet restore "$work/fetch.proj" --packages "$cache" -p:WebView2Package="$WEBVIEW2_PACKAGE" \
    -p:WebView2Version="$WEBVIEW2_VERSION" -v quiet -nologo >&2
  if ! check; then
    echo "fetch-webview2-sdk: $nupkg does not have the pinned SHA-512; removed" >&2
    rm -rf "$sdk"
    exit 1
  fi
fi
echo "$sdk"
