#!/usr/bin/env bash
# Cross-builds the host, the shell, their unit tests, the Windows service and launch tests and
# zelkora-merchant.exe for Windows with mingw-w64 and runs every test under Wine.
#
#   scripts/test-windows.sh [native build folder]      (default: build)
#
# The build-step programs (configuration, access table, ...) run on the build machine, so they
# are taken from the native build folder, which is configured and built (tools only) if
# needed. The cross build goes to build-windows/ (ZK_WINDOWS_BUILD_DIR overrides). Each run
# uses a fresh Wine prefix that is removed afterwards. Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

native=${1:-build}
[[ "$native" == /* ]] || native="$root/$native"
win=${ZK_WINDOWS_BUILD_DIR:-$root/build-windows}
[[ "$win" == /* ]] || win="$root/$win"
jobs=$(nproc)
started=$SECONDS

say() { echo "test-windows: $*"; }
fail() { echo "test-windows: $*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver xvfb-run \
            xauth ninja cmake makensis; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
/usr/bin/python3 -c 'import pefile' 2>/dev/null || fail "python3-pefile is missing"

# --- build-step programs from the native build ---------------------------------------------
if [[ ! -f "$native/build.ninja" ]]; then
  say "configuring the native build-step programs in $native"
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_BUILD_TESTS=OFF \
        -DZK_BUILD_BENCH=OFF >/dev/null
fi
host_tools="$win/host-tools"
bash "$root/scripts/host-tools.sh" "$native" "$host_tools"

# --- cross build ---------------------------------------------------------------------------
# The conformance data the native build fetched is reused rather than fetched again.
conformance=()
[[ -f "$native/_deps/icu/IdnaTestV2.txt" ]] &&
  conformance+=(-DZK_IDNA_TEST_FILE="$native/_deps/icu/IdnaTestV2.txt")
say "cross-building in $win"
# The same optimisation as the native test build (GCC 12 warns falsely at -O3).
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_WERROR=ON \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DZK_HOST_TOOLS_DIR="$host_tools" "${conformance[@]}" >/dev/null
cmake --build "$win" -j"$jobs"

# --- the tests under Wine, in a fresh prefix and a virtual display -------------------------
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zk-wine.XXXXXX")
export WINEPREFIX="$prefix"
cleanup() {
  # Ends every process of this prefix (the keep-alive window included), then removes it.
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

status=0
say "running the tests under Wine (prefix $prefix)"
xvfb-run -a -s "-screen 0 2560x1600x24 -nolisten tcp" \
  bash "$root/tests/windows/wine-session.sh" "$win" -j"$jobs" || status=1

say "done in $((SECONDS - started)) s ($([[ $status == 0 ]] && echo passed || echo FAILED))"
exit $status
