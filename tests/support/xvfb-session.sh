#!/usr/bin/env bash
# Runs a command on a virtual X display of its own:
#
#   xvfb-session.sh <screen, e.g. 1920x1200x24> <command> [arguments...]
#
# Xvfb picks a free display number itself (-displayfd), so test programs started side by side
# never race for the same number (as xvfb-run --auto-servernum does: two runs may choose one
# number, and one run's display disappears while the other still uses it). Exits with the
# command's status.
set -uo pipefail
[[ $# -ge 2 ]] || { echo "usage: xvfb-session.sh <screen> <command> [arguments...]" >&2; exit 2; }
screen=$1
shift
state=$(mktemp -d "${TMPDIR:-/tmp}/zk-xvfb.XXXXXX")
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$state/display" 2>"$state/log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$state"
}
trap cleanup EXIT
# Xvfb writes the number, then a newline, once it accepts connections.
for ((i = 0; i < 600; i++)); do
  [[ $(tail -c 1 "$state/display" 2>/dev/null | od -An -c | tr -d ' ') == '\n' ]] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "xvfb-session.sh: Xvfb did not start:" >&2
    cat "$state/log" >&2
    exit 1
  fi
  sleep 0.05
done
number=$(head -n 1 "$state/display")
[[ -n "$number" ]] || { echo "xvfb-session.sh: Xvfb named no display within 30 s" >&2; exit 1; }
DISPLAY=":$number" "$@"
