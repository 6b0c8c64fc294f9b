#!/usr/bin/env bash
# Builds the native shell and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (GCC, -DZK_SANITIZE=ON) and runs the tests once under them.
#
#   scripts/test-sanitize.sh            the unit tests (what the test command runs)
#   scripts/test-sanitize.sh --e2e      the unit and the end-to-end tests (a command of its own)
#
# The build goes to build-sanitize/ (ZK_SANITIZE_BUILD_DIR overrides).
# Every report of our processes is written to build-sanitize/sanitizer/ as well, so a report
# from a shell that an end-to-end test started fails the run even when that test passed.
# The web engine and the libraries under it are not instrumented: tests/sanitize/lsan.supp
# suppresses leaks that lie wholly inside them, never one with a frame of ours; tests/sanitize/ubsan.supp
# names the one check that fails there for a reason outside our code.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

e2e=0
if [[ "${1:-}" == "--e2e" ]]; then
  e2e=1
  shift
fi
(($# == 0)) || { echo "usage: scripts/test-sanitize.sh [--e2e]" >&2; exit 2; }
build=${ZK_SANITIZE_BUILD_DIR:-$root/build-sanitize}
[[ "$build" == /* ]] || build="$root/$build"
say() { echo "sanitize: $*"; }

# -O1, as the sanitizers' authors advise, and line tables only: a report needs no more debug
# information than file and line, and the tree builds in much less time. Only the programs the tests
# run are built (not the product shell, its packages, the demo or the benchmarks).
# ZK_E2E_PORT picks the test dashboard's port (one per build tree when trees run side by side).
flags="-O1 -g1 -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_WERROR=ON \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
      -DZK_SANITIZE=ON -DZK_BUILD_BENCH=OFF -DZK_PRODUCT_BUILD=OFF \
      ${ZK_E2E_PORT:+-DZK_E2E_PORT="$ZK_E2E_PORT"} >/dev/null
# Ninja's per-folder targets: everything the tests in that folder build.
targets=(tests/unit/all)
((e2e)) && targets+=(tests/e2e/all)
start=$SECONDS
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
say "built in $((SECONDS - start)) s"
only=(-LE 'e2e|package')
((e2e)) && only=(-LE package)

reports="$build/sanitizer"
rm -rf "$reports"
mkdir -p "$reports"
# The web process, a program of the engine that is not instrumented, loads our navigation guard
# extension and with it the ASan runtime: verify_asan_link_order=0 lets it start that way.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0:log_path=$reports/asan:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitize/lsan.supp:print_suppressions=0"
# No accessibility bridge: there is no accessibility bus under Xvfb, and looking for it leaves
# a reply inside libdbus that is never freed.
export NO_AT_BRIDGE=1
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitize/ubsan.supp:log_path=$reports/ubsan:log_exe_name=1"

status=0
start=$SECONDS
if ((e2e)); then
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "${only[@]}" || status=1
else
  # Each unit-test program once (not once per test): see the script.
  python3 "$root/tests/sanitize/run_programs.py" "$build" "${only[@]}" || status=1
fi
say "tests ran in $((SECONDS - start)) s"

mapfile -t found < <(find "$reports" -type f | sort)
if ((${#found[@]} > 0)); then
  for report in "${found[@]}"; do
    say "report: $report"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$report" | head -5 | sed 's/^/  /'
  done
  say "FAILED (${#found[@]} reports)"
  exit 1
fi
((status == 0)) || { say "FAILED (tests failed)"; exit 1; }
say "no reports"
