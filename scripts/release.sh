#!/usr/bin/env bash
# Makes a release: builds the client as version VERSION (its version code derived from it, so that
# the update check tells releases apart), then the release archive with its manifest, the Debian
# package and, given the publisher's private key, the archive's detached signature, which it checks
# against the key's public half before it says the release is made.
#
#   scripts/release.sh VERSION [--key publisher.pem] [--out DIR] [--build DIR]
#
# VERSION is MAJOR.MINOR.PATCH (each below 1000); the version code is
# MAJOR*1000000 + MINOR*1000 + PATCH (1.0.1 gives 1000001). The build is a folder of its own
# (default build-release-VERSION), so the ordinary build keeps its version. The signature is the
# one the update checks: Ed25519 over the archive's bytes, or RSA-PSS with SHA-256 for an RSA key.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/release.sh VERSION [--key publisher.pem] [--out DIR] [--build DIR]" >&2; exit 2; }
[ $# -ge 1 ] || usage
version=$1
shift
key="" out="" build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[[ "$version" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] || { echo "release: '$version' is not MAJOR.MINOR.PATCH" >&2; exit 2; }
code=$((10#${BASH_REMATCH[1]} * 1000000 + 10#${BASH_REMATCH[2]} * 1000 + 10#${BASH_REMATCH[3]}))
[ "$code" -ge 1 ] || { echo "release: version 0.0.0 has no version code" >&2; exit 2; }
[ -z "$key" ] || [ -r "$key" ] || { echo "release: cannot read the key $key" >&2; exit 2; }
build=${build:-build-release-$version}
out=${out:-$build/release}

echo "release: Quorix $version (version code $code) in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_VERSION="$version" \
  -DQUORIX_BUILD_VERSION="$code" -DQUORIX_HARDENING=ON >/dev/null
ninja -C "$build" -j"${RELEASE_JOBS:-4}" quorix quorix-relauncher quorix-dazazavaz quorix_changelog quorix_manpage
"$build/src/app/quorix" --version | grep -q "$version" || { echo "release: the client does not say $version" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/Quorix-"$version"-Linux.tar.gz* "$out"/quorix_"$version"_*.deb
(cd "$build" && cpack -G "TGZ;DEB" -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
archive="$out/Quorix-$version-Linux.tar.gz"
deb=$(ls "$out"/quorix_"$version"_*.deb)
[ -f "$archive" ] || { echo "release: no archive $archive" >&2; exit 1; }

# The manifest at the top of the archive's folder names this release.
manifest=$(tar -xzOf "$archive" "Quorix-$version-Linux/quorix-release.manifest")
grep -qx "version=$version" <<<"$manifest" && grep -qx "code=$code" <<<"$manifest" \
  || { echo "release: the archive's manifest does not name $version ($code):" >&2; echo "$manifest" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "release: the Debian package is not $version" >&2; exit 1; }

if [ -n "$key" ]; then
  sig="$archive.sig"
  type=$(openssl pkey -in "$key" -noout -text 2>/dev/null | head -1)
  openssl pkey -in "$key" -pubout -out "$out/publisher-public.pem"
  if grep -q "ED25519" <<<"$type"; then
    openssl pkeyutl -sign -rawin -inkey "$key" -in "$archive" -out "$sig"
    openssl pkeyutl -verify -rawin -pubin -inkey "$out/publisher-public.pem" -in "$archive" -sigfile "$sig" >/dev/null
  else
    openssl dgst -sha256 -sign "$key" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -out "$sig" "$archive"
    openssl dgst -sha256 -verify "$out/publisher-public.pem" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:auto \
      -signature "$sig" "$archive" >/dev/null
  fi || { echo "release: the signature made does not verify" >&2; rm -f "$sig"; exit 1; }
  echo "release: signed and checked: $(basename "$sig") (public key: $out/publisher-public.pem)"
fi
echo "release: made in $out:"
ls -1 "$out"
