#!/usr/bin/env bash
# One Wine session for the Windows tests, run inside xvfb-run by scripts/test-windows.sh:
#
#   wine-session.sh <cross build folder> [ctest arguments...]
#
# WINEPREFIX must name a fresh, empty folder. Wine needs an X display even for hidden
# windows, and its desktop process must be started with that display, so the prefix is
# set up inside the same display as the tests. The caller ends the session (wineserver -k)
# and removes the prefix.
set -euo pipefail
build=$1
shift
[[ -n "${WINEPREFIX:-}" && -n "${DISPLAY:-}" ]] || {
  echo "wine-session.sh: needs WINEPREFIX and DISPLAY" >&2
  exit 1
}
# No Mono or Gecko prompts, and no menu entries on the build machine for the shortcuts the
# installer tests make (Wine's menu builder would write them into the real user's folders).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win64

# A persistent server first, so that wineboot and the tests share one session. Every Wine
# process started here has its output redirected: a server that inherits a pipe keeps the
# reader waiting after the tests have ended.
timeout 60 wineserver -p >/dev/null 2>&1 || { echo "wineserver did not start" >&2; exit 1; }
timeout 300 wine wineboot --init >/dev/null 2>&1 ||
  { echo "wineboot --init failed or took over 300 s" >&2; exit 1; }
# An unhandled exception must end the test program, not wait in winedbg's dialog.
timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  >/dev/null 2>&1 || { echo "could not turn off Wine's crash dialog" >&2; exit 1; }

# One hidden window for the whole run keeps Wine's desktop process up, so tests that open
# windows do not each pay for starting it again.
keepalive_log="$WINEPREFIX/keepalive.log"
wine "$build/tests/windows/zk_wine_keepalive.exe" 3600 </dev/null >"$keepalive_log" 2>&1 &
for ((waited = 0; ; waited++)); do
  grep -q ready "$keepalive_log" 2>/dev/null && break
  if ((waited >= 120)); then
    echo "Wine's desktop did not come up within 120 s:" >&2
    cat "$keepalive_log" >&2
    exit 1
  fi
  sleep 1
done

ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"
