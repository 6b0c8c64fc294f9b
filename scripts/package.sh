#!/usr/bin/env bash
# Builds the two packages from clean build folders into out/:
#   out/<package>_<version>_<arch>.deb          the Debian package (checked with lintian)
#   out/<package>_<version>_x64-setup.exe       the per-user Windows installer (NSIS)
# Name and version come from the product's configuration file (shell/zelkora.conf.json).
# The build folders are build-package/ (native, Debian's hardening flags) and
# build-package-windows/ (mingw-w64), product build: only the product's targets are built.
# They are kept between runs; remove them for a build from scratch.
#
# Authenticode: given a certificate, the Windows program, its uninstaller and the installer
# are signed with osslsigncode (packaging/windows/sign.sh) and each signature is checked:
#   bash scripts/package.sh --sign-cert <chain.pem> --sign-key <key.pem>
#        [--sign-password-file <file>] [--sign-ca <roots.pem>] [--timestamp <RFC 3161 URL>]
# (or the same as ZK_SIGN_CERT, ZK_SIGN_KEY, ZK_SIGN_PASSWORD_FILE, ZK_SIGN_CA,
# ZK_SIGN_TIMESTAMP). Without a certificate the packages are built unsigned, and it says so.
#
# The apt repository: when the configuration names one (updates.aptRepository), the Debian
# package is also put into a signed apt repository in out/apt/ (pool/ and dists/, with
# Packages, Release, InRelease and Release.gpg; packaging/linux/make-apt-repository.sh),
# signed with the given OpenPGP secret key, whose public key must be the configured one:
#   bash scripts/package.sh --apt-key <secret key file> [--apt-key-passphrase-file <file>]
# (or ZK_APT_KEY, ZK_APT_KEY_PASSPHRASE_FILE). Without a key no repository is made (never an
# unsigned one), and it says so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$SECONDS
say() { echo "package: $*"; }

while (($#)); do
  case "$1" in
    --sign-cert) export ZK_SIGN_CERT=$2 ;;
    --sign-key) export ZK_SIGN_KEY=$2 ;;
    --sign-password-file) export ZK_SIGN_PASSWORD_FILE=$2 ;;
    --sign-ca) export ZK_SIGN_CA=$2 ;;
    --timestamp) export ZK_SIGN_TIMESTAMP=$2 ;;
    --apt-key) export ZK_APT_KEY=$2 ;;
    --apt-key-passphrase-file) export ZK_APT_KEY_PASSPHRASE_FILE=$2 ;;
    *) echo "package: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2 || { echo "package: $1 needs a value" >&2; exit 2; }
done
sign=OFF
if [[ -n "${ZK_SIGN_CERT:-}" ]]; then
  [[ -f "$ZK_SIGN_CERT" && -f "${ZK_SIGN_KEY:-}" ]] ||
    { echo "package: the signing certificate and key must both be files" >&2; exit 2; }
  sign=ON
fi

if [[ -n "${ZK_APT_KEY:-}" ]]; then
  [[ -f "$ZK_APT_KEY" ]] || { echo "package: the apt repository's key must be a file" >&2; exit 2; }
  [[ -z "${ZK_APT_KEY_PASSPHRASE_FILE:-}" || -f "$ZK_APT_KEY_PASSPHRASE_FILE" ]] ||
    { echo "package: the apt key's passphrase file must be a file" >&2; exit 2; }
fi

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

# shellcheck source=/dev/null
source "$native/packaging/linux/package.env"
if [[ -z "$apt_repository" ]]; then
  rm -rf "$out/apt"
  say "no apt repository made: the configuration names none (updates.aptRepository)"
elif [[ -z "${ZK_APT_KEY:-}" ]]; then
  rm -rf "$out/apt"
  say "the apt repository was NOT made: no --apt-key given (it is only ever made signed)"
else
  passphrase=()
  [[ -n "${ZK_APT_KEY_PASSPHRASE_FILE:-}" ]] &&
    passphrase=(--passphrase-file "$ZK_APT_KEY_PASSPHRASE_FILE")
  repository=$(bash packaging/linux/make-apt-repository.sh --key "$ZK_APT_KEY" "${passphrase[@]}" \
                 --public-key "$apt_key" --suite "$apt_suite" --out "$out/apt" \
                 --origin "$authors" --label "$product" "$deb")
  say "made the signed apt repository $repository: serve its content at $apt_repository"
fi

say "building the Windows program and installer in $win"
bash scripts/host-tools.sh "$native" "$win/host-tools"
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DZK_HOST_TOOLS_DIR="$win/host-tools" -DZK_PRODUCT_BUILD=ON -DZK_BUILD_TESTS=OFF \
      -DZK_BUILD_BENCH=OFF -DZK_SIGN_WINDOWS=$sign >/dev/null
cmake --build "$win" -j"$(nproc)" --target zk_windows_installer
installer=$(sed -n 's/^ZK_WINDOWS_INSTALLER:INTERNAL=//p' "$win/CMakeCache.txt")
cp "$installer" "$out/"
say "built $out/$(basename "$installer")"
if [[ $sign == ON ]]; then
  # sign.sh checked each signature as it made it (the uninstaller's inside makensis); the two
  # files shipped are checked once more as they are.
  payload=$(sed -n 's/^ZK_WINDOWS_INSTALLER_PAYLOAD:INTERNAL=//p' "$win/CMakeCache.txt")
  for f in "$payload" "$out/$(basename "$installer")"; do
    osslsigncode verify -CAfile "${ZK_SIGN_CA:-/etc/ssl/certs/ca-certificates.crt}" -in "$f" \
      >/dev/null || { echo "package: the signature of $f does not verify" >&2; exit 1; }
  done
  say "the Windows program, its uninstaller and the installer are signed and verified"
else
  say "the Windows program, its uninstaller and the installer are UNSIGNED (no --sign-cert given)"
fi
say "done in $((SECONDS - started)) s"
