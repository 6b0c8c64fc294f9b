#!/usr/bin/env bash
# Makes the signed release manifest for the packages in out/ (update/README.md):
#
#   bash scripts/release.sh --key <minisign secret key> --base-url <https://…/releases/>
#        [--public-key <minisign .pub>] [--expires-days 30] [--channel stable] [--notes <text>]
#        [--config shell/zelkora.conf.json] [--out out] [--build build-package]
#
# Writes <out>/manifest.json for the .deb and the Windows installer of the configuration's
# version found in <out> (at least one), signs it with minisign into manifest.json.minisig
# (minisign asks for the key's password), and checks the pair with zk-release-check: the
# update core's verifier and field rules, the shell's own, against the public key (derived
# from the secret key unless given) and each package's size and SHA-256.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
say() { echo "release: $*" >&2; }
die() { say "$*"; exit 1; }

key="" pub="" base="" days=30 channel=stable notes="" config="$root/shell/zelkora.conf.json"
out="$root/out" build="$root/build-package"
while (($#)); do
  case "$1" in
    --key) key=$2 ;;
    --public-key) pub=$2 ;;
    --base-url) base=$2 ;;
    --expires-days) days=$2 ;;
    --channel) channel=$2 ;;
    --notes) notes=$2 ;;
    --config) config=$2 ;;
    --out) out=$2 ;;
    --build) build=$2 ;;
    *) die "unknown argument $1" ;;
  esac
  shift 2 || die "$1 needs a value"
done
[[ -n "$key" && -f "$key" ]] || die "--key <minisign secret key file> is required"
[[ "$base" == https://* ]] || die "--base-url must be an https URL"
[[ "$base" == */ ]] || base="$base/"
[[ "$days" =~ ^[1-9][0-9]{0,2}$ ]] || die "--expires-days must be 1 to 999"

# Debian's interpreter and minisign; the checker from a native build tree.
python=/usr/bin/python3
command -v minisign >/dev/null || die "minisign is missing (bash scripts/setup.sh)"
read -r product version package < <("$python" -c '
import json, sys
c = json.load(open(sys.argv[1]))
print(c["identifier"], c["version"], c["package"]["name"])' "$config")

artifacts=()
deb="$out/${package}_${version}_amd64.deb"
exe="$out/${package}_${version}_x64-setup.exe"
[[ -f "$deb" ]] && artifacts+=("linux-x86_64-deb=$deb")
[[ -f "$exe" ]] && artifacts+=("windows-x86_64-installer=$exe")
((${#artifacts[@]})) || die "no package of version $version in $out (bash scripts/package.sh)"

manifest="$out/manifest.json"
"$python" - "$manifest" "$product" "$channel" "$version" "$days" "$notes" "$base" \
  "${artifacts[@]}" <<'PY'
import datetime, hashlib, json, os, sys, urllib.parse
manifest, product, channel, version, days, notes, base, *artifacts = sys.argv[1:]
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
stamp = lambda t: t.strftime("%Y-%m-%dT%H:%M:%SZ")
entries = {}
for item in artifacts:
    platform, path = item.split("=", 1)
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    entries[platform] = {"url": base + urllib.parse.quote(os.path.basename(path)),
                         "size": os.path.getsize(path), "sha256": digest.hexdigest()}
doc = {"product": product, "channel": channel, "version": version,
       "published": stamp(now), "expires": stamp(now + datetime.timedelta(days=int(days))),
       "artifacts": entries}
if notes:
    doc["notes"] = notes
with open(manifest, "w", encoding="utf-8") as f:
    json.dump(doc, f, indent=2, ensure_ascii=False)
    f.write("\n")
PY
rm -f "$manifest.minisig"
minisign -S -s "$key" -m "$manifest" -t "$product $version" >&2
say "signed $manifest"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -z "$pub" ]]; then
  pub="$work/release.pub"
  minisign -R -s "$key" -p "$pub" >&2
fi
public_line=$(sed -n 2p "$pub")

checker="$build/bin/zk-release-check"
if [[ ! -x "$checker" ]]; then
  say "building zk-release-check in $build"
  [[ -f "$build/CMakeCache.txt" ]] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DZK_PRODUCT_BUILD=ON -DZK_BUILD_TESTS=OFF -DZK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target zk-release-check >/dev/null
fi
checks=()
for a in "${artifacts[@]}"; do checks+=(--artifact "$a"); done
"$checker" --manifest "$manifest" --key "$public_line" --product "$product" --channel "$channel" \
  "${checks[@]}"

# A shell built from the configuration trusts only its own keys.
if ! "$python" -c '
import json, sys
keys = json.load(open(sys.argv[1])).get("updates", {}).get("publicKeys", [])
sys.exit(0 if sys.argv[2] in keys else 1)' "$config" "$public_line"; then
  say "warning: the key is not among updates.publicKeys of $config: shells built from it refuse this release"
fi
say "upload the packages, then $manifest.minisig, then $manifest, under $base"
