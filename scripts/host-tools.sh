#!/usr/bin/env bash
# Builds the build-step programs (everything defined under tools/) in a native build folder
# and links them into one folder, for a cross build's ZK_HOST_TOOLS_DIR:
#
#   host-tools.sh <native build folder> <tools folder>
set -euo pipefail
native=$1
tools=$2
# Every executable defined under tools/ is a build-step program.
mapfile -t tool_paths < <(ninja -C "$native" -t targets all |
                          sed -n 's|^\(tools/[^/:]*/[^/:]*\): CXX_EXECUTABLE_LINKER.*|\1|p')
if ((${#tool_paths[@]} == 0)); then
  echo "host-tools.sh: no build-step programs found in $native" >&2
  exit 1
fi
cmake --build "$native" -j"$(nproc)" --target "${tool_paths[@]}"
rm -rf "$tools"
mkdir -p "$tools"
for path in "${tool_paths[@]}"; do
  ln -s "$native/$path" "$tools/$(basename "$path")"
done
