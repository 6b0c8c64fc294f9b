#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine for CTest (the cross build's emulator).
# It never creates a Wine prefix of its own: without WINEPREFIX, test discovery would
# silently set one up in the home folder. scripts/test-windows.sh prepares the prefix.
set -euo pipefail
if [[ -z "${WINEPREFIX:-}" || ! -d "${WINEPREFIX}" ]]; then
  echo "wine-run.sh: WINEPREFIX must name a prepared Wine prefix (see scripts/test-windows.sh)" >&2
  exit 125
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
