#!/usr/bin/env bash
# The Debian package's test, for CTest:
#
#   run-deb-test.sh <build folder>
#
# Builds the package from the build folder (make-deb.sh checks it with lintian), then
# installs, starts and purges it, and upgrades it through apt from a local signed repository,
# in a throw-away root: a private mount namespace in which /usr, /etc and /var are overlays
# whose changes vanish with the namespace. The machine itself (and every other test running
# on it) never sees the package. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work="$build/package-test"
rm -rf "$work"
mkdir -p "$work"

deb=$(bash "$here/../../packaging/linux/make-deb.sh" "$build" "$work")
echo "package: $deb"

# The test compares its mount namespace with this one before it runs dpkg.
export ZK_DEB="$deb" ZK_PACKAGE_WORK="$work" PYTHONDONTWRITEBYTECODE=1 \
       ZK_OUTER_MOUNT_NAMESPACE="$(readlink /proc/self/ns/mnt)"
cd "$here"
exec unshare --mount --propagation private -- \
  "$here/../support/xvfb-session.sh" 1280x1024x24 \
  /usr/bin/python3 -m unittest -v test_deb
