#!/usr/bin/env bash
# Builds the two packages from clean build folders into out/:
#   out/<package>_<version>_<arch>.deb          the Debian package (checked with lintian)
#   out/<package>_<version>_x64-setup.exe       the per-user Windows installer (NSIS)
# Name and version come from the product's configuration file (shell/zelkora.conf.json).
# The build folders are build-package/ (native, Debian's hardening flags) and
# build-package-windows/ (mingw-w64), product build: only the product's targets are built.
# They are kept between runs; remove them for a build from scratch.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$SECONDS
say() { echo "package: $*"; }

bash scripts/setup.sh

native="$root/build-package"
win="$root/build-package-windows"
out="$root/out"
mkdir -p "$out"

say "building the Linux program in $native"
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZK_PRODUCT_BUILD=ON -DZK_BUILD_TESTS=OFF -DZK_BUILD_BENCH=OFF >/dev/null
cmake --build "$native" -j"$(nproc)" --target zelkora-merchant zk_gui_gtk zk_navigation_guard
deb=$(bash packaging/linux/make-deb.sh "$native" "$out")
say "built $deb"

say "building the Windows program and installer in $win"
bash scripts/host-tools.sh "$native" "$win/host-tools"
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DZK_HOST_TOOLS_DIR="$win/host-tools" -DZK_PRODUCT_BUILD=ON -DZK_BUILD_TESTS=OFF \
      -DZK_BUILD_BENCH=OFF >/dev/null
cmake --build "$win" -j"$(nproc)" --target zk_windows_installer
installer=$(sed -n 's/^ZK_WINDOWS_INSTALLER:INTERNAL=//p' "$win/CMakeCache.txt")
cp "$installer" "$out/"
say "built $out/$(basename "$installer")"
say "done in $((SECONDS - started)) s"
