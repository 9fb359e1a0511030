#!/usr/bin/env bash
# Signs Windows files (orvella.exe, the MSI) in place with osslsigncode (Authenticode, SHA-256).
#   sign.sh [--name=<product name>] <file>...
# The certificate comes from the environment, never from the command line:
#   ORVELLA_SIGN_PKCS12     a PKCS#12 file with the key and its certificate chain
#   ORVELLA_SIGN_PASSWORD   its password (read by osslsigncode through a pipe)
#   ORVELLA_SIGN_TIMESTAMP  optional: an RFC 3161 time-stamp server address
# Without ORVELLA_SIGN_PKCS12 it signs nothing, says so and succeeds.
set -euo pipefail
name=""
if [[ ${1:-} == --name=* ]]; then
  name=${1#--name=}
  shift
fi
[[ $# -ge 1 ]] || { echo "usage: sign.sh [--name=<product name>] <file>..." >&2; exit 2; }

if [[ -z ${ORVELLA_SIGN_PKCS12:-} ]]; then
  echo "sign: no certificate (ORVELLA_SIGN_PKCS12 is not set): UNSIGNED: $*"
  exit 0
fi
[[ -r $ORVELLA_SIGN_PKCS12 ]] || { echo "sign: cannot read ORVELLA_SIGN_PKCS12=$ORVELLA_SIGN_PKCS12" >&2; exit 1; }
[[ -n ${ORVELLA_SIGN_PASSWORD+x} ]] || { echo "sign: ORVELLA_SIGN_PASSWORD is not set" >&2; exit 1; }

timestamp=()
[[ -n ${ORVELLA_SIGN_TIMESTAMP:-} ]] && timestamp=(-ts "$ORVELLA_SIGN_TIMESTAMP")
for file in "$@"; do
  signed="$file.signing"
  rm -f "$signed"
  # The password reaches osslsigncode through a pipe on descriptor 3, so no process listing or
  # log shows it.
  if ! osslsigncode sign -pkcs12 "$ORVELLA_SIGN_PKCS12" -readpass /dev/fd/3 -h sha256 \
       -n "${name:-$(basename "$file")}" "${timestamp[@]}" -in "$file" -out "$signed" \
       3< <(printf '%s' "$ORVELLA_SIGN_PASSWORD") >/dev/null; then
    rm -f "$signed"
    echo "sign: signing $file failed" >&2
    exit 1
  fi
  mv -f "$signed" "$file"
  echo "sign: signed $file"
done
