#!/usr/bin/env bash
# Builds and opens the shell.
#   bash scripts/run.sh          the product, on the Zelkora dashboard
#   bash scripts/run.sh --demo   a demo build on a sample dashboard served from demo/site
# Without a display both run under Xvfb and write screenshots to out/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
target=zelkora-merchant
[[ "${1:-}" == "--demo" ]] && target=zelkora-merchant-demo
cmake --build "$build" --target "$target" zk_gui_gtk

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" python3 scripts/run_shell.py --build "$build" --headless "$@"
fi
exec python3 scripts/run_shell.py --build "$build" "$@"
