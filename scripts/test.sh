#!/usr/bin/env bash
# Runs every test: installs what is missing, builds with warnings as errors, runs the unit and
# end-to-end tests, then the cross-built Windows tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

build="$root/build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_WERROR=ON \
      -DZK_PRODUCT_BUILD=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

# Formatting is part of the build's rules.
bash scripts/check-format.sh

status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=1

if [[ -f scripts/test-windows.sh && "${ZK_WITH_WINDOWS:-1}" == 1 ]]; then
  bash scripts/test-windows.sh "$build" || status=1
fi
exit $status
