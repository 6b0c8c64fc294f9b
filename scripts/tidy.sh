#!/usr/bin/env bash
# Runs clang-tidy 19 with the checked-in .clang-tidy over the project's own sources (not tests,
# benchmarks or generated code), using a build folder's compile commands.
#
#   scripts/tidy.sh [build folder]      (default: build)
#
# Every finding is an error; exits non-zero when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
[[ "$build" == /* ]] || build="$root/$build"
command -v run-clang-tidy-19 >/dev/null ||
  { echo "tidy: run-clang-tidy-19 is missing (scripts/setup.sh installs clang-tidy-19)" >&2; exit 1; }
[[ -f "$build/compile_commands.json" ]] ||
  { echo "tidy: no compile_commands.json in $build (configure it first)" >&2; exit 1; }

# The compile commands are the GCC build's: clang does not know some of its warning options.
if run-clang-tidy-19 -p "$build" -quiet -j "$(nproc)" \
     -clang-tidy-binary "$(command -v clang-tidy-19)" \
     -extra-arg=-Wno-unknown-warning-option \
     "^$root/(base|access|config|host|shell|tools|update)/" >"$build/tidy-output.txt" 2>&1; then
  echo "tidy: no findings"
else
  # A header's finding is reported once per file that includes it.
  findings=$(grep -E '^/.*(warning|error):' "$build/tidy-output.txt" | sort -u || true)
  [[ -n "$findings" ]] && printf '%s\n' "$findings"
  echo "tidy: FAILED ($(grep -c . <<<"$findings") findings, full output in" \
       "$build/tidy-output.txt)"
  exit 1
fi
