#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree:
#
#   make-deb.sh <build folder> <output folder>
#
# The tree's install rules (packaging/CMakeLists.txt) give the files under /usr; this adds
# the copyright file, the changelog, the control file with the dependencies that
# dpkg-shlibdeps computes from the binaries, checks the package with lintian and prints the
# package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

# shellcheck source=/dev/null
source "$build/packaging/linux/package.env"
maintainer="$authors <support@zelkora.com>"
arch=$(dpkg --print-architecture)

work=$(mktemp -d "${TMPDIR:-/tmp}/zk-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

# Only the program's own files: nothing else of the tree has install rules, and a change that
# adds some must say where they go.
unexpected=$(cd "$root" && find . -type f ! -path './usr/bin/*' ! -path './usr/lib/zelkora-merchant/*' \
               ! -path './usr/share/applications/*' ! -path './usr/share/metainfo/*' \
               ! -path './usr/share/icons/hicolor/*' ! -path './usr/share/man/man1/*' | sort)
if [[ -n "$unexpected" ]]; then
  echo "make-deb.sh: unexpected installed files:" >&2
  echo "$unexpected" >&2
  exit 1
fi

# Debug information stays in the build tree.
mapfile -t elf < <(cd "$root" && find usr -type f \( -path 'usr/bin/*' -o -name '*.so' \) | sort)
for file in "${elf[@]}"; do
  if [[ "$file" == *.so ]]; then
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/$file"
  else
    strip --remove-section=.comment --remove-section=.note "$root/$file"
  fi
done

gzip -9n "$root"/usr/share/man/man1/*.1

doc="$root/usr/share/doc/$package"
mkdir -p "$doc"
/usr/bin/python3 "$here/../licenses.py" --platform linux --out "$doc/copyright"
date=$(date -R -d "@${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)}")
printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$package" "$version" "$version" "$maintainer" "$date" | gzip -9n >"$doc/changelog.gz"

# The signed apt repository that brings new versions to machines updating unattended, when the
# configuration names one: a deb822 source (a conffile, so an administrator's edits, such as
# "Enabled: no", stay through upgrades) whose Signed-By names the archive key the package
# installs. Installing a source is what lintian's package-installs-apt-sources is about; it
# is this package's own repository, hence the override.
conffiles=()
if [[ -n "${apt_repository:-}" ]]; then
  [[ -f "$apt_key" ]] ||
    { echo "make-deb.sh: the apt repository's key $apt_key is missing" >&2; exit 1; }
  keyring="/usr/share/keyrings/$package-archive-keyring.asc"
  sources="/etc/apt/sources.list.d/$package.sources"
  install -D -m 0644 "$apt_key" "$root$keyring"
  mkdir -p "$root${sources%/*}"
  cat >"$root$sources" <<SOURCES
# $product: new versions through apt (apt upgrade, unattended upgrades, the software
# updater). Its archive is trusted only when signed by the key in Signed-By.
Types: deb
URIs: $apt_repository
Suites: $apt_suite
Components: main
Architectures: $arch
Signed-By: $keyring
SOURCES
  conffiles+=("$sources")
  mkdir -p "$root/usr/share/lintian/overrides"
  printf '# Its own signed repository, for unattended updates; a conffile.\n%s: %s [%s]\n' \
    "$package" package-installs-apt-sources "${sources#/}" >"$root/usr/share/lintian/overrides/$package"
fi

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*

# dpkg-shlibdeps reads the package list of a source tree's debian/control.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" \
  >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "${elf[@]/#/$root/}" 2>"$work/shlibdeps.log" |
          sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; exit 1; }
[[ -n "$depends" ]] || { echo "make-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# Libraries the program opens itself when it first needs them (ICU, Brotli, GLib in the
# executable) are not in its dynamic section: take their names from the binaries and depend
# on the packages that ship them, as the shared-library control files of those packages say.
late=$(grep -aohE 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+' "${elf[@]/#/$root/}" | sort -u || true)
for soname in $late; do
  path=$(/sbin/ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ && !found {print $NF; found = 1}')
  [[ -n "$path" ]] ||
    { echo "make-deb.sh: $soname, which the program opens, is not installed here" >&2; exit 1; }
  # dpkg knows a file by the path its package installed, with or without /usr (merged /usr).
  real=$(readlink -f "$path")
  owner=""
  for candidate in "$path" "$real" "/usr${path#/usr}" "${path#/usr}" "/usr${real#/usr}" "${real#/usr}"; do
    owner=$( (dpkg-query -S "$candidate" 2>/dev/null || true) | sed -n '1s/:.*//p')
    [[ -n "$owner" ]] && break
  done
  [[ -n "$owner" ]] ||
    { echo "make-deb.sh: no package ships $soname ($path)" >&2; exit 1; }
  case ", $depends," in *", $owner "* | *", $owner,"*) continue ;; esac
  name=${soname%%.so.*}
  number=${soname##*.so.}
  shlibs=$(ls /var/lib/dpkg/info/"$owner"{,:*}.shlibs 2>/dev/null | head -1 || true)
  entry=""
  [[ -n "$shlibs" && -f "$shlibs" ]] &&
    entry=$(awk -v n="$name" -v v="$number" '$1 == n && $2 == v {$1 = $2 = ""; sub(/^ +/, ""); print; exit}' "$shlibs")
  depends+=", ${entry:-$owner}"
done

# The window checks spelling in the user's languages with the dictionaries the system has;
# American English is the one recommended (and the one used in the C locale).
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --apparent-size "$root/usr" | cut -f1)
Depends: $depends
Recommends: hunspell-en-us
Section: web
Priority: optional
Homepage: $homepage
Description: $description
 $product shows the Zelkora merchant dashboard in a desktop window of
 its own, through the system's web engine (WebKitGTK). Links of the zelkora:
 scheme open in that window; pages outside the dashboard open in the default
 web browser.
CONTROL
(cd "$root" && find usr -type f | sort | xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
if ((${#conffiles[@]})); then
  printf '%s\n' "${conffiles[@]}" >"$root/DEBIAN/conffiles"
  chmod 0644 "$root/DEBIAN/conffiles"
fi

deb="$out/${package}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

# Lintian's findings go to the error stream; an error among them fails the build.
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$work/lintian.txt" >&2 || true
if ((lintian_status != 0)); then
  echo "make-deb.sh: lintian reports errors (status $lintian_status)" >&2
  exit 1
fi
echo "$deb"
