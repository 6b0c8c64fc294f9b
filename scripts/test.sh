#!/usr/bin/env bash
# Runs every test: installs what is missing, builds with warnings as errors, checks formatting,
# runs clang-tidy over our sources, the unit and end-to-end tests, the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer (ZK_WITH_SANITIZERS=0 skips that run), every
# fuzz target (AddressSanitizer and UndefinedBehaviorSanitizer) over its seed corpus plus a
# short bounded run, then the cross-built Windows tests under Wine.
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
log="$build/test-output.txt"
: >"$log"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" 2>&1 | tee -a "$log" || status=1

# clang-tidy over our own sources: any finding fails the run.
bash scripts/tidy.sh "$build" 2>&1 | tee -a "$log" || status=1

# The unit tests once more, under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/; ZK_WITH_SANITIZERS=0 skips it). The end-to-end tests under them
# (scripts/test-sanitize.sh --e2e) do not fit the test command's time on 2 cores.
sanitize=${ZK_WITH_SANITIZERS:-1}
if [[ "$sanitize" == 1 ]]; then
  bash scripts/test-sanitize.sh 2>&1 | tee -a "$log" || status=1
fi

# The fuzz targets: a crash that a seed input already shows fails here.
bash scripts/fuzz.sh --check 2>&1 | tee -a "$log" || status=1

if [[ -f scripts/test-windows.sh && "${ZK_WITH_WINDOWS:-1}" == 1 ]]; then
  bash scripts/test-windows.sh "$build" 2>&1 | tee -a "$log" || status=1
fi

# One closing line over every run, from the summaries in CTest's form ("N% tests passed, F
# tests failed out of T": CTest's own, and the sanitized run's, which runs each unit-test
# program once).
summaries=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" || true)
runs=$(printf '%s
' "$summaries" | grep -c . || true)
total=$(printf '%s
' "$summaries" | awk '{t += $NF} END {print t + 0}')
failed=$(printf '%s
' "$summaries" | awk '{f += $4} END {print f + 0}')
expected_runs=1
[[ "$sanitize" == 1 ]] && expected_runs=$((expected_runs + 1))
[[ -f scripts/test-windows.sh && "${ZK_WITH_WINDOWS:-1}" == 1 ]] && expected_runs=$((expected_runs + 1))
if ((runs != expected_runs)); then
  echo "test: expected $expected_runs CTest summaries, found $runs"
  status=1
fi
# Each fuzz target counts as one test.
if fuzz=$(grep -E '^fuzz: [0-9]+ targets, [0-9]+ failed$' "$log" | tail -1) && [[ -n "$fuzz" ]]; then
  total=$((total + $(awk '{print $2}' <<<"$fuzz")))
  failed=$((failed + $(awk '{print $4}' <<<"$fuzz")))
else
  echo "test: the fuzz run printed no summary"
  status=1
fi
# The static check and the sanitizers' reports count as one test each; a part that printed
# no verdict has failed.
checks=(tidy)
[[ "$sanitize" == 1 ]] && checks+=(sanitize)
for check in "${checks[@]}"; do
  total=$((total + 1))
  if ! grep -qE "^$check: no (findings|reports)$" "$log"; then
    echo "test: $check failed"
    failed=$((failed + 1))
    status=1
  fi
done
echo "tests: $((total - failed)) passed, $failed failed"
exit $status
