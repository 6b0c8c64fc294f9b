#!/usr/bin/env bash
# Builds every libFuzzer target (clang 19, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs the fuzzing campaign: each target for the given time or number of runs, starting from
# its seed corpus.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]     campaign (default 300 s per target)
#   scripts/fuzz.sh --runs N [target...]                 campaign of N runs per target
#   scripts/fuzz.sh --check [seconds]                    the test command's run: every seed
#                                                        input once, then a short bounded run
#                                                        (default 8 s per target)
#
# Targets are the executables named *_fuzz under tests/fuzz/<area>/ (all of them unless some
# are named, e.g. zk_url_fuzz); the seeds are tests/fuzz/<area>/corpus/. A campaign grows a
# working corpus in the build folder (build-fuzz/, ZK_FUZZ_BUILD_DIR overrides), never the
# seeds; new inputs worth keeping are copied into the seeds by hand. Findings are written to
# build-fuzz/findings/<target>/. Prints runs and findings per target and exits non-zero when
# any target found something. ZK_FUZZ_NO_BUILD=1 skips the build step (for campaigns started
# side by side on one built folder).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  echo "usage: scripts/fuzz.sh [--check] [seconds-per-target] [target...]" >&2
  echo "       scripts/fuzz.sh --runs N [target...]" >&2
  exit 2
}
check=0
runs_wanted=
case "${1:-}" in
  --check) check=1; shift ;;
  --runs)
    [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage
    runs_wanted=$2
    shift 2
    ;;
esac
seconds=$((check ? 8 : 300))
if [[ -z "$runs_wanted" && "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
only=("$@")
((check == 0 || ${#only[@]} == 0)) || usage
for name in "${only[@]}"; do
  [[ "$name" =~ ^zk_[a-z_]+_fuzz$ ]] || usage
done
build=${ZK_FUZZ_BUILD_DIR:-$root/build-fuzz}
[[ "$build" == /* ]] || build="$root/$build"

say() { echo "fuzz: $*"; }
for tool in clang-19 clang++-19 cmake ninja; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

if [[ "${ZK_FUZZ_NO_BUILD:-0}" != 1 ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DZK_BUILD_BENCH=OFF >/dev/null
fi
mapfile -t targets < <(ninja -C "$build" -t targets all |
                       sed -n 's|^\(tests/fuzz/[^:]*_fuzz\): CXX_EXECUTABLE_LINKER.*|\1|p' | sort)
((${#targets[@]} > 0)) || { say "no fuzz targets in $build" >&2; exit 1; }
if ((${#only[@]} > 0)); then
  chosen=()
  for name in "${only[@]}"; do
    match=$(printf '%s\n' "${targets[@]}" | grep -E "/$name\$" || true)
    [[ -n "$match" ]] || { say "no target named $name" >&2; exit 2; }
    chosen+=("$match")
  done
  targets=("${chosen[@]}")
fi
if [[ "${ZK_FUZZ_NO_BUILD:-0}" != 1 ]]; then
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
fi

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
  started=$SECONDS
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
  # A run that stops on a timeout is tried again with what is left of its budget when the
  # input that timed out runs within the limit on its own: on a busy machine a starved process
  # can exceed the wall-clock limit on any input. Such inputs are kept apart (not-reproduced/),
  # never counted as findings, and at most five restarts are made.
  runs=0
  restarts=0
  while [[ $result == ok ]]; do
    if [[ -n "$runs_wanted" ]]; then
      left=$((runs_wanted - runs))
      ((left > 0)) || break
      budget=(-runs="$left")
    else
      left=$((seconds - (SECONDS - started)))
      ((left > 0)) || break
      budget=(-max_total_time="$left")
    fi
    part=$(mktemp "${TMPDIR:-/tmp}/zk-fuzz-log.XXXXXX")
    status=0
    "$exe" "${limits[@]}" -artifact_prefix="$findings/" "${budget[@]}" -print_final_stats=1 \
        "$work" "${inputs[@]}" >"$part" 2>&1 || status=$?
    cat "$part" >>"$log"
    done_now=$(sed -n 's/^stat::number_of_executed_units: *//p' "$part" | tail -1)
    rm -f "$part"
    runs=$((runs + ${done_now:-0}))
    ((status == 0)) && break
    result=failed
    mapfile -t found < <(find "$findings" -maxdepth 1 -type f | sort)
    ((${#found[@]} > 0 && restarts < 5)) || break
    alone=ok
    for input in "${found[@]}"; do
      [[ $(basename "$input") == timeout-* ]] || { alone=failed; break; }
      "$exe" "${limits[@]}" -runs=1 "$input" >/dev/null 2>&1 || { alone=failed; break; }
    done
    [[ $alone == ok ]] || break
    mkdir -p "$build/not-reproduced/$name"
    for input in "${found[@]}"; do
      say "$name: timeout under load, not reproduced alone: $(basename "$input")"
      mv "$input" "$build/not-reproduced/$name/"
    done
    restarts=$((restarts + 1))
    result=ok
  done
  ((check)) && rm -rf "$work"

  count=$(find "$findings" -type f | wc -l)
  if [[ $result == failed ]]; then
    failed=$((failed + 1))
    say "$name: ${runs:-?} runs, $count findings, $((SECONDS - started)) s, FAILED (log: $log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 | sed 's/^/  /'
    find "$findings" -type f | sed 's/^/  finding: /'
  else
    say "$name: ${runs:-?} runs, $count findings, $((SECONDS - started)) s"
  fi
done
say "${#targets[@]} targets, $failed failed"
((failed == 0))
