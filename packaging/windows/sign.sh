#!/usr/bin/env bash
# Signs one Windows file (the program, the installer, the uninstaller) in place with
# Authenticode through osslsigncode, then checks the signature it made.
#
#   ZK_SIGN_CERT=<certificate chain, PEM> ZK_SIGN_KEY=<private key, PEM>
#   [ZK_SIGN_PASSWORD_FILE=<file holding the key's password>]
#   [ZK_SIGN_CA=<trusted roots, PEM; default the system's>]
#   [ZK_SIGN_TIMESTAMP=<RFC 3161 time-stamping URL>]
#   bash packaging/windows/sign.sh <file>
#
# The key's password is read from its file, never taken on a command line. Fails (and leaves
# no signed copy behind) when signing or the check fails.
set -euo pipefail
file=${1:?usage: sign.sh <file>}
: "${ZK_SIGN_CERT:?sign.sh: ZK_SIGN_CERT names no certificate}"
: "${ZK_SIGN_KEY:?sign.sh: ZK_SIGN_KEY names no key}"
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is missing" >&2; exit 1; }

# osslsigncode writes a new file only: the signed copy goes to a folder of its own first.
work=$(mktemp -d "$(dirname "$file")/.sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
signed="$work/$(basename "$file")"
args=(sign -certs "$ZK_SIGN_CERT" -key "$ZK_SIGN_KEY" -h sha256 -n "Zelkora Merchant")
[[ -n "${ZK_SIGN_PASSWORD_FILE:-}" ]] && args+=(-readpass "$ZK_SIGN_PASSWORD_FILE")
[[ -n "${ZK_SIGN_TIMESTAMP:-}" ]] && args+=(-ts "$ZK_SIGN_TIMESTAMP")
osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null ||
  { echo "sign.sh: signing $(basename "$file") failed" >&2; exit 1; }
osslsigncode verify -CAfile "${ZK_SIGN_CA:-/etc/ssl/certs/ca-certificates.crt}" -in "$signed" \
  >"$work/verify.log" 2>&1 || {
  cat "$work/verify.log" >&2
  echo "sign.sh: the signature of $(basename "$file") does not verify" >&2
  exit 1
}
mv "$signed" "$file"
echo "sign.sh: signed and verified $(basename "$file")"
