#!/usr/bin/env bash
# scripts/release.sh without a release build: it packs a small built tree of the test's own
# (--no-build: a client that prints its version, a changelog, and a CPack configuration holding
# what CPack needs, with the real release-manifest writer) into the release archive and the Debian
# package, signs the archive with an Ed25519 key and with an RSA key, and refuses a tree built for
# another version, a changelog whose latest entry is another version, and malformed versions.
# Also checks that the source's own changelog names the project's version (argument 1), which is
# the version the client reports and the package carries.
#
#   tests/update/release-script-test.sh PROJECT_VERSION MANIFEST_WRITER_TEMPLATE
set -euo pipefail
cd "$(dirname "$0")/../.."
project_version=$1
writer_template=$2
for tool in cpack dpkg-deb openssl gzip; do
  command -v "$tool" > /dev/null || { echo "release-script-test: $tool is missing"; [ "${QUORIX_CI:-}" = 1 ] && exit 1; exit 77; }
done
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# ---- the source's changelog names the version of the build ----------------------------------------
latest=$(head -n 1 packaging/changelog | sed -n 's/^quorix (\([^)]*\)) .*/\1/p')
[ "$latest" = "$project_version" ] || fail "packaging/changelog's latest entry is '$latest', the project's version $project_version"

# A tree built as VERSION (version code CODE) whose changelog's latest entry is ENTRY.
make_tree() {
  local tree=$1 version=$2 code=$3 entry=$4
  mkdir -p "$tree/src/app" "$tree/packaging" "$tree/root/bin" "$tree/root/share/doc/quorix"
  printf 'QUORIX_VERSION:STRING=%s\nQUORIX_BUILD_VERSION:STRING=%s\n' "$version" "$code" > "$tree/CMakeCache.txt"
  printf '#!/bin/sh\necho "Quorix %s"\n' "$version" > "$tree/src/app/quorix"
  chmod 755 "$tree/src/app/quorix"
  cp "$tree/src/app/quorix" "$tree/root/bin/quorix"
  printf 'quorix (%s) stable; urgency=medium\n\n  * A release.\n\n -- The Quorix developers <maintainers@quorix.example>  Fri, 18 Dec 2026 12:00:00 +0000\n' \
    "$entry" | gzip -9n > "$tree/packaging/changelog.gz"
  cp "$tree/packaging/changelog.gz" "$tree/root/share/doc/quorix/changelog.gz"
  sed -e "s/@QUORIX_SHORT_VERSION@/$version/" -e "s/@QUORIX_BUILD_VERSION@/$code/" "$writer_template" > "$tree/WriteReleaseManifest.cmake"
  # The Debian package holds the tree under /usr, the archive at the top of its folder.
  cat > "$tree/PerGenerator.cmake" <<CPACK
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALLED_DIRECTORIES "$tree/root;usr")
else()
  set(CPACK_INSTALLED_DIRECTORIES "$tree/root;.")
endif()
CPACK
  cat > "$tree/CPackConfig.cmake" <<CPACK
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PROJECT_CONFIG_FILE "$tree/PerGenerator.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_PACKAGE_NAME "Quorix")
set(CPACK_PACKAGE_VERSION "$version")
set(CPACK_PACKAGE_FILE_NAME "Quorix-$version-Linux")
set(CPACK_ARCHIVE_FILE_NAME "Quorix-$version-Linux")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_CONTACT "The Quorix developers <maintainers@quorix.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test release")
set(CPACK_PACKAGE_DESCRIPTION "A release of the test's own tree.")
set(CPACK_DEBIAN_PACKAGE_NAME "quorix")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_PRE_BUILD_SCRIPTS "$tree/WriteReleaseManifest.cmake")
set(CPACK_OUTPUT_CONFIG_FILE "$tree/CPackConfig.cmake")
CPACK
}

# Runs the release script; its exit status, with its output in $work/out.txt.
release() { local status=0; bash scripts/release.sh "$@" > "$work/out.txt" 2>&1 || status=$?; echo "$status"; }

# ---- a release from a built tree, signed with each kind of key ---------------------------------------
make_tree "$work/tree" 1.2.3 1002003 1.2.3
openssl genpkey -algorithm ED25519 -out "$work/ed25519.pem" 2> /dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa.pem" 2> /dev/null
for key in ed25519 rsa; do
  out="$work/release-$key"
  status=$(release 1.2.3 --build "$work/tree" --no-build --out "$out" --key "$work/$key.pem")
  archive="$out/Quorix-1.2.3-Linux.tar.gz"
  if [ "$status" != 0 ]; then fail "the $key release was not made:"; cat "$work/out.txt" >&2; continue; fi
  manifest=$(tar -xzOf "$archive" Quorix-1.2.3-Linux/quorix-release.manifest 2> /dev/null || true)
  [ "$manifest" = "$(printf 'Quorix release manifest 1\nversion=1.2.3\ncode=1002003\nentries=bin,share')" ] \
    || fail "the $key release's manifest: $manifest"
  [ "$(dpkg-deb -f "$out/quorix_1.2.3_amd64.deb" Version)" = 1.2.3 ] || fail "the $key release's Debian package"
  # The signature verifies against the public half on its own, as the client checks it.
  openssl pkey -in "$work/$key.pem" -pubout -out "$work/$key.pub"
  if [ "$key" = ed25519 ]; then
    openssl pkeyutl -verify -rawin -pubin -inkey "$work/$key.pub" -in "$archive" -sigfile "$archive.sig" > /dev/null 2>&1
  else
    openssl dgst -sha256 -verify "$work/$key.pub" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:auto \
      -signature "$archive.sig" "$archive" > /dev/null 2>&1
  fi || fail "the $key signature does not verify"
done

# ---- refusals ------------------------------------------------------------------------------------
# A tree built for another version, or another version code.
make_tree "$work/other" 1.2.4 1002004 1.2.3
[ "$(release 1.2.3 --build "$work/other" --no-build --out "$work/r-other")" = 1 ] \
  && grep -q "built as 1.2.4 (1002004), not 1.2.3 (1002003)" "$work/out.txt" || fail "a tree of another version was packed"
# A package whose changelog's latest entry is another version: refused before packing.
make_tree "$work/stale" 1.2.3 1002003 1.2.2
[ "$(release 1.2.3 --build "$work/stale" --no-build --out "$work/r-stale")" = 1 ] \
  && grep -q "1.2.2 as its latest entry, not 1.2.3" "$work/out.txt" || fail "a changelog of 1.2.2 was packed as 1.2.3"
ls "$work"/r-other/*.deb "$work"/r-stale/*.deb > /dev/null 2>&1 && fail "a refused release left a package"
# Malformed versions, refused before anything is read.
for bad in 1.2 1.2.3.4 1.2.x 1000.0.0 0.0.0 ""; do
  [ "$(release "$bad" --build "$work/tree" --no-build --out "$work/r-bad")" = 2 ] || fail "the version '$bad' was taken"
done
# The source's changelog is checked before a release build is even configured.
[ "$(release 9.9.9 --build "$work/never" --out "$work/r-never")" = 1 ] && [ ! -e "$work/never" ] \
  || fail "a release of 9.9.9 without a changelog entry was configured"

[ "$failures" = 0 ] || exit 1
echo "release-script-test: the release script packs, signs and refuses as it should"
