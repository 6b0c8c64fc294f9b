#!/usr/bin/env bash
# Makes the signed apt repository that installed copies take new versions from (the source
# that make-deb.sh puts into the package):
#
#   make-apt-repository.sh --key <secret key file> --public-key <public key file>
#                          --suite <suite> --out <folder> [--passphrase-file <file>]
#                          [--origin <text>] [--label <text>] <package.deb>...
#
# <folder> gets pool/main/<letter>/<name>/<package.deb> and dists/<suite>/ with
# main/binary-<arch>/Packages(.gz), Release, InRelease (clear-signed) and Release.gpg
# (detached), made with apt-ftparchive and signed with gpg. The secret key (OpenPGP,
# ASCII-armoured or binary, holding one signing key) is imported into a keyring of its own
# that is deleted afterwards; nothing of it is printed. The signatures are then checked with
# gpgv against --public-key, the key installed copies trust (the package's keyring): a
# repository they would refuse is not made. The folder is replaced only once all of that
# succeeded. Prints the folder.
set -euo pipefail

key="" passphrase="" public="" suite="" out="" origin="" label=""
while (($#)); do
  case "$1" in
    --key) key=$2 ;;
    --passphrase-file) passphrase=$2 ;;
    --public-key) public=$2 ;;
    --suite) suite=$2 ;;
    --out) out=$2 ;;
    --origin) origin=$2 ;;
    --label) label=$2 ;;
    --) shift; break ;;
    -*) echo "make-apt-repository.sh: unknown argument $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift 2 || { echo "make-apt-repository.sh: $1 needs a value" >&2; exit 2; }
done
fail() { echo "make-apt-repository.sh: $*" >&2; exit 1; }
[[ -n "$key" && -n "$public" && -n "$suite" && -n "$out" ]] ||
  { echo "make-apt-repository.sh: --key, --public-key, --suite and --out are needed" >&2; exit 2; }
(($#)) || { echo "make-apt-repository.sh: no package given" >&2; exit 2; }
[[ -f "$key" ]] || fail "no secret key file $key"
[[ -f "$public" ]] || fail "no public key file $public"
[[ -z "$passphrase" || -f "$passphrase" ]] || fail "no passphrase file $passphrase"
[[ "$suite" =~ ^[A-Za-z0-9._-]+$ ]] || fail "\"$suite\" is not a suite name"
for deb in "$@"; do
  [[ -f "$deb" ]] || fail "no package $deb"
done

mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
work=$(mktemp -d "${TMPDIR:-/tmp}/zk-apt.XXXXXX")
staged=$(mktemp -d "$out.new.XXXXXX")
export GNUPGHOME="$work/gnupg"
mkdir -m 0700 "$GNUPGHOME"
# gpg starts an agent for the keyring; it ends with it.
trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$work" "$staged"' EXIT
gpg=(gpg --batch --quiet --no-tty --pinentry-mode loopback)
[[ -n "$passphrase" ]] && gpg+=(--passphrase-file "$passphrase")

"${gpg[@]}" --import "$key" >"$work/import.log" 2>&1 ||
  { cat "$work/import.log" >&2; fail "gpg could not read the secret key $key"; }
mapfile -t signers < <("${gpg[@]}" --with-colons --list-secret-keys |
                       awk -F: '$1 == "sec" {sec = 1} $1 == "fpr" && sec {print $10; sec = 0}')
((${#signers[@]} == 1)) ||
  fail "$key holds ${#signers[@]} secret keys; give the one that signs the repository"

# The pool, then the index of each architecture and the release file over them.
archs=()
for deb in "$@"; do
  name=$(dpkg-deb -f "$deb" Package)
  version=$(dpkg-deb -f "$deb" Version)
  arch=$(dpkg-deb -f "$deb" Architecture)
  pool="pool/main/${name:0:1}/$name"
  mkdir -p "$staged/$pool"
  # Debian's file name (apt-ftparchive picks each architecture's packages by it).
  cp "$deb" "$staged/$pool/${name}_${version#*:}_$arch.deb"
  [[ " ${archs[*]} " == *" $arch "* ]] || archs+=("$arch")
done
dist="dists/$suite"
for arch in "${archs[@]}"; do
  index="$dist/main/binary-$arch"
  mkdir -p "$staged/$index"
  (cd "$staged" && apt-ftparchive --arch "$arch" packages pool >"$index/Packages")
  [[ -s "$staged/$index/Packages" ]] || fail "apt-ftparchive indexed no package for $arch"
  gzip -9nk "$staged/$index/Packages"
done
release=(-o "APT::FTPArchive::Release::Suite=$suite" -o "APT::FTPArchive::Release::Codename=$suite"
         -o "APT::FTPArchive::Release::Components=main"
         -o "APT::FTPArchive::Release::Architectures=${archs[*]}")
[[ -n "$origin" ]] && release+=(-o "APT::FTPArchive::Release::Origin=$origin")
[[ -n "$label" ]] && release+=(-o "APT::FTPArchive::Release::Label=$label")
apt-ftparchive "${release[@]}" release "$staged/$dist" >"$work/Release"
mv "$work/Release" "$staged/$dist/Release"

"${gpg[@]}" --local-user "${signers[0]}" --digest-algo SHA512 --clearsign \
  --output "$staged/$dist/InRelease" "$staged/$dist/Release" ||
  fail "gpg could not sign the repository"
"${gpg[@]}" --local-user "${signers[0]}" --digest-algo SHA512 --armor --detach-sign \
  --output "$staged/$dist/Release.gpg" "$staged/$dist/Release" ||
  fail "gpg could not sign the repository"

# Both signatures as apt checks them: gpgv with the trusted key alone.
if head -c 64 "$public" | grep -q -- '-----BEGIN PGP'; then
  gpg --batch --quiet --dearmor <"$public" >"$work/trusted.gpg"
else
  cp "$public" "$work/trusted.gpg"
fi
for check in "$dist/InRelease" "$dist/Release.gpg $dist/Release"; do
  # shellcheck disable=SC2086  # the detached signature's pair of files
  (cd "$staged" && gpgv --keyring "$work/trusted.gpg" $check) >"$work/gpgv.log" 2>&1 ||
    { cat "$work/gpgv.log" >&2
      fail "the repository's signature does not verify with $public, the key installed" \
           "copies trust: sign with that key's secret key, or ship the signing key's public key"; }
done

rm -rf "$out"
mv "$staged" "$out"
chmod -R u=rwX,go=rX "$out"
echo "$out"
