#!/usr/bin/env bash
# Builds every libFuzzer target (clang 19, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs the fuzzing campaign: each target for the given time, starting from its seed corpus.
#
#   scripts/fuzz.sh [seconds-per-target]     campaign (default 300 s per target)
#   scripts/fuzz.sh --check [seconds]        the test command's run: every seed input once,
#                                            then a short bounded run (default 8 s per target)
#
# Targets are the executables named *_fuzz under tests/fuzz/<area>/; the seeds are
# tests/fuzz/<area>/corpus/. A campaign grows a working corpus in the build folder
# (build-fuzz/, ZK_FUZZ_BUILD_DIR overrides), never the seeds; new inputs worth keeping are
# copied into the seeds by hand. Findings are written to build-fuzz/findings/<target>/.
# Prints runs and findings per target and exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
seconds=${1:-$((check ? 8 : 300))}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [--check] [seconds-per-target]" >&2; exit 2; }
build=${ZK_FUZZ_BUILD_DIR:-$root/build-fuzz}
[[ "$build" == /* ]] || build="$root/$build"

say() { echo "fuzz: $*"; }
for tool in clang-19 clang++-19 cmake ninja; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DZK_BUILD_BENCH=OFF >/dev/null
mapfile -t targets < <(ninja -C "$build" -t targets all |
                       sed -n 's|^\(tests/fuzz/[^:]*_fuzz\): CXX_EXECUTABLE_LINKER.*|\1|p' | sort)
((${#targets[@]} > 0)) || { say "no fuzz targets in $build" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# Leaks count as findings; an input that runs longer than 10 s or takes 2 GB is one too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
limits=(-timeout=10 -rss_limit_mb=2048 -max_len=65536)

failed=0
for path in "${targets[@]}"; do
  name=$(basename "$path")
  area=$(basename "$(dirname "$path")")
  exe="$build/$path"
  seeds="$root/tests/fuzz/$area/corpus"
  findings="$build/findings/$name"
  log="$build/logs/$name.txt"
  mkdir -p "$findings" "$(dirname "$log")"
  rm -f "$findings"/*
  result=ok
  inputs=("$seeds")
  if [[ ! -d "$seeds" ]] || [[ -z "$(ls -A "$seeds")" ]]; then
    say "$name: warning: no seed corpus in tests/fuzz/$area/corpus, starting from nothing"
    inputs=()
  fi

  if ((check)) && ((${#inputs[@]} > 0)); then
    # Every seed once: a regression input that crashes again fails here.
    if ! "$exe" "${limits[@]}" -artifact_prefix="$findings/" -runs=0 "$seeds" >"$log" 2>&1; then
      result=failed
    fi
  else
    : >"$log"
  fi
  if ((check)); then
    work=$(mktemp -d "${TMPDIR:-/tmp}/zk-fuzz.XXXXXX")
  else
    work="$build/corpus/$name"
    mkdir -p "$work"
  fi
  if [[ $result == ok ]] && ! "$exe" "${limits[@]}" -artifact_prefix="$findings/" \
         -max_total_time="$seconds" -print_final_stats=1 "$work" "${inputs[@]}" >>"$log" 2>&1; then
    result=failed
  fi
  ((check)) && rm -rf "$work"

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  count=$(find "$findings" -type f | wc -l)
  if [[ $result == failed ]]; then
    failed=$((failed + 1))
    say "$name: ${runs:-?} runs, $count findings, FAILED (log: $log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 | sed 's/^/  /'
    find "$findings" -type f | sed 's/^/  finding: /'
  else
    say "$name: ${runs:-?} runs, $count findings"
  fi
done
say "${#targets[@]} targets, $failed failed"
((failed == 0))
