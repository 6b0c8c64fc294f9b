#!/usr/bin/env bash
# Installs everything the build, the shell and the tests need on Debian 12. Idempotent:
# when every package is present it does nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format
  libgtest-dev googletest libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libbrotli-dev libicu-dev libpng-dev
  # signed updates: Ed25519 and SHA-256 (libsodium), the release signatures (minisign)
  libsodium-dev minisign
  # fuzzing (libFuzzer and the sanitizers' runtimes) and the static checks
  clang-19 libclang-rt-19-dev clang-tidy-19
  # conformance data: the URL suite, and dpkg-source to unpack ICU's source package
  librust-url-dev dpkg-dev
  # the shell (hunspell-en-us: the spelling dictionary the package recommends)
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-bin hunspell-en-us
  # artwork and tests
  python3 python3-pil python3-gi gir1.2-javascriptcoregtk-4.1 fonts-dejavu-core openssl imagemagick xvfb xauth x11-utils xdotool xfwm4 dbus dbus-x11
  # the Debian package: its checks and the desktop's own tools that its test uses
  lintian appstream desktop-file-utils util-linux
  # the signed apt repository: its indexes (apt-ftparchive), its signatures (gpg, gpgv)
  apt-utils gnupg gpgv
)
if [[ "${ZK_WITH_WINDOWS:-1}" == 1 ]]; then
  # autoconf, automake, libtool: libsodium's own build, for the cross build
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 python3-pefile nsis
             osslsigncode autoconf automake libtool)
fi

# Recommended packages are installed too: the web engine's GL/EGL drivers and Wine's
# support files come in as recommendations, and the shell and the tests run with them.
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

as_root=()
[[ $(id -u) == 0 ]] || as_root=(sudo)
echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 \
  install -y -q "${missing[@]}"
