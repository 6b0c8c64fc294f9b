#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine for CTest (the cross build's emulator).
# It never creates a Wine prefix of its own: without WINEPREFIX, test discovery would
# silently set one up in the home folder. scripts/test-windows.sh prepares the prefix.
#
# Now and then Wine ends within a few milliseconds, with a failure and without a word, before
# the program has started (every test program writes its banner first). Only such a launch is
# made once more, and it says so; a program that started is never run again, whatever it did.
set -euo pipefail
if [[ -z "${WINEPREFIX:-}" || ! -d "${WINEPREFIX}" ]]; then
  echo "wine-run.sh: WINEPREFIX must name a prepared Wine prefix (see scripts/test-windows.sh)" >&2
  exit 125
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"  # as wine-session.sh
out=$(mktemp "${TMPDIR:-/tmp}/zk-wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/zk-wine-run.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  if ((status == 0)) || [[ -s "$out" || -s "$err" ]] || ((attempt == 2)); then
    break
  fi
  echo "wine-run.sh: Wine ended with status $status before the program wrote anything;" \
       "starting it once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
