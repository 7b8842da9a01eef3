#!/usr/bin/env bash
# Makes a release: builds the client as version VERSION (its version code derived from it, so that
# the update check tells releases apart), then the release archive with its manifest, the Debian
# package and, given the publisher's private key, the archive's detached signature, which it checks
# against the key's public half before it says the release is made.
#
#   scripts/release.sh VERSION [--key publisher.pem] [--out DIR] [--build DIR] [--no-build]
#
# VERSION is MAJOR.MINOR.PATCH (each below 1000); the version code is
# MAJOR*1000000 + MINOR*1000 + PATCH (1.0.1 gives 1000001). The build is a folder of its own
# (default build-release-VERSION), so the ordinary build keeps its version. The signature is the
# one the update checks: Ed25519 over the archive's bytes, or RSA-PSS with SHA-256 for an RSA key.
#
# The Debian changelog (packaging/changelog) must have VERSION as its latest entry: a release whose
# package would carry another version's notes is refused before anything is built, and the package
# made is checked for it. --no-build packs the build folder as it is (one built for VERSION, whose
# cache must name VERSION and its version code), without configuring or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/release.sh VERSION [--key publisher.pem] [--out DIR] [--build DIR] [--no-build]" >&2; exit 2; }
[ $# -ge 1 ] || usage
version=$1
shift
key="" out="" build="" no_build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --no-build) no_build=1; shift ;;
    *) usage ;;
  esac
done
[[ "$version" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] || { echo "release: '$version' is not MAJOR.MINOR.PATCH" >&2; exit 2; }
code=$((10#${BASH_REMATCH[1]} * 1000000 + 10#${BASH_REMATCH[2]} * 1000 + 10#${BASH_REMATCH[3]}))
[ "$code" -ge 1 ] || { echo "release: version 0.0.0 has no version code" >&2; exit 2; }
[ -z "$key" ] || [ -r "$key" ] || { echo "release: cannot read the key $key" >&2; exit 2; }
build=${build:-build-release-$version}
out=${out:-$build/release}

# The version of the latest entry of a Debian changelog (plain or gzipped), from its first line
# "quorix (VERSION) DISTRIBUTION; urgency=...".
changelog_version() {
  { gzip -dcf "$1" 2>/dev/null || true; } | head -n 1 | sed -n 's/^quorix (\([^)]*\)) .*/\1/p'
}
# Refuses the release unless the changelog FILE's latest entry is VERSION.
check_changelog() {
  local file=$1 where=$2 latest
  latest=$(changelog_version "$file")
  [ "$latest" = "$version" ] || {
    echo "release: the Debian changelog $where has ${latest:-no entry} as its latest entry, not $version:" \
      "add an entry for $version at the top of packaging/changelog" >&2
    exit 1
  }
}

echo "release: Quorix $version (version code $code) in $build"
if [ -n "$no_build" ]; then
  # The folder as built: it must be the build of this release.
  [ -f "$build/CMakeCache.txt" ] || { echo "release: $build is no build folder" >&2; exit 2; }
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  [ "$(cached QUORIX_VERSION)" = "$version" ] && [ "$(cached QUORIX_BUILD_VERSION)" = "$code" ] || {
    echo "release: $build is built as $(cached QUORIX_VERSION) ($(cached QUORIX_BUILD_VERSION)), not $version ($code)" >&2
    exit 1
  }
  check_changelog "$build/packaging/changelog.gz" "packed by $build"
else
  check_changelog packaging/changelog packaging/changelog
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_VERSION="$version" \
    -DQUORIX_BUILD_VERSION="$code" -DQUORIX_HARDENING=ON -DQUORIX_BUILD_SPEED=OFF >/dev/null
  ninja -C "$build" -j"${RELEASE_JOBS:-4}" quorix quorix-relauncher quorix-dazazavaz quorix_changelog quorix_manpage
fi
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
# The changelog the package carries names this release.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
check_changelog "$unpacked/usr/share/doc/quorix/changelog.gz" "in $(basename "$deb")"
rm -rf "$unpacked"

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
