#!/usr/bin/env bash
# The packages as a user meets them (needs root; installs into /usr and removes it again):
# CPack makes the release archive and the Debian package; the archive holds one folder with
# bin/quorix and the release manifest listing that folder's entries (the Debian package has none);
# the package depends on nothing outside Debian's main section (fdk-aac is suggested, not linked),
# its programs carry Debian's hardening, lintian reports no error and no warning, its AppStream
# metadata validates; the package installs with apt, its desktop entry passes
# desktop-file-validate, the driver's user unit is enabled for the graphical session, the installed
# client shows its main window under Xvfb (in a network namespace of its own) and quits with
# status 0 on a termination request, and removing the package leaves none of its files.
set -euo pipefail
build=$(cd "${1:?usage: package-test.sh <build folder>}" && pwd)
# Without root it skips (77), except under CI (QUORIX_CI=1), where root is a given and a skip a fault.
[ "$(id -u)" -eq 0 ] || { echo "package-test: needs root" >&2; [ "${QUORIX_CI:-}" = 1 ] && exit 1; exit 77; }
work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    apt-get remove -y -qq -o DPkg::Lock::Timeout=300 quorix >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cd "$build"
cpack -G "TGZ;DEB" -B "$work/packages" >/dev/null
deb=$(ls "$work"/packages/quorix_*_amd64.deb)
tgz=$(ls "$work"/packages/Quorix-*-Linux.tar.gz)
tar -tzf "$tgz" > "$work/listing"
top=$(sed -n '1s#/.*##p' "$work/listing")
grep -qx "$top/bin/quorix" "$work/listing"
grep -qx "$top/libexec/quorix/quorix-relauncher" "$work/listing"
echo "package-test: archive $(basename "$tgz") holds $top/bin/quorix"
# The release manifest at the folder's top: the marker, the version, and exactly the folder's
# top-level entries; the Debian package carries none.
tar -xzOf "$tgz" "$top/quorix-release.manifest" > "$work/manifest"
sed -n 1p "$work/manifest" | grep -qx "Quorix release manifest 1"
grep -qE '^version=[0-9]+(\.[0-9]+)*$' "$work/manifest"
grep -qE '^code=[1-9][0-9]*$' "$work/manifest"
listed=$(sed -n 's/^entries=//p' "$work/manifest" | tr , '\n' | sort)
present=$(sed -n "s#^$top/\([^/]*\).*#\1#p" "$work/listing" | grep -vx -e quorix-release.manifest -e "" | sort -u)
[ -n "$listed" ] && [ "$listed" = "$present" ] || { echo "package-test: the manifest lists '$listed', the archive holds '$present'" >&2; exit 1; }
if dpkg-deb -c "$deb" | grep -q quorix-release.manifest; then echo "package-test: the Debian package carries a release manifest" >&2; exit 1; fi
echo "package-test: the archive's release manifest lists its entries: $(echo $listed)"

# Installable from main: fdk-aac and v4l2loopback only suggested, what the client calls recommended.
depends=$(dpkg-deb -f "$deb" Depends)
if grep -qi "fdk" <<<"$depends"; then echo "package-test: the package depends on fdk-aac: $depends" >&2; exit 1; fi
[ "$(dpkg-deb -f "$deb" Suggests)" = "libfdk-aac2, v4l2loopback-dkms" ]
[ "$(dpkg-deb -f "$deb" Recommends)" = "pulseaudio | pipewire-pulse, avahi-daemon, xdg-utils, xdg-desktop-portal" ]
echo "package-test: depends on $depends"

# Debian's hardening in every program: PIE, full RELRO (bind now), stack protector, fortified calls.
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
for program in usr/bin/quorix usr/bin/quorix-dazazavaz usr/libexec/quorix/quorix-relauncher; do
  f="$work/deb/$program"
  # (read whole first: grep -q ending the pipe early would fail it under pipefail)
  header=$(readelf -h "$f") segments=$(readelf -l "$f") dynamic=$(readelf -d "$f") symbols=$(readelf --dyn-syms -W "$f")
  grep -q "Type:.*DYN" <<<"$header" || { echo "package-test: $program is not PIE" >&2; exit 1; }
  grep -q GNU_RELRO <<<"$segments" || { echo "package-test: $program has no RELRO" >&2; exit 1; }
  grep -q "BIND_NOW\|FLAGS.*NOW" <<<"$dynamic" || { echo "package-test: $program is not bound now" >&2; exit 1; }
  grep -q "__stack_chk_fail" <<<"$symbols" || { echo "package-test: $program has no stack protector" >&2; exit 1; }
  grep -q "__[a-z]*_chk@" <<<"$symbols" || { echo "package-test: $program has no fortified call" >&2; exit 1; }
  if grep -qi "fdk-aac" <<<"$dynamic"; then echo "package-test: $program links fdk-aac" >&2; exit 1; fi
done
echo "package-test: the programs are PIE, full RELRO, stack-protected and fortified"

# lintian: neither errors nor warnings.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || { echo "package-test: lintian reports errors or warnings" >&2; exit 1; }
appstreamcli validate --no-net "$work/deb/usr/share/metainfo/com.quorix.QuorixPub.metainfo.xml"
test -f "$work/deb/usr/share/icons/hicolor/scalable/apps/quorix.svg"
unit="$work/deb/usr/lib/systemd/user/quorix-dazazavaz.service"
grep -qx "ExecStart=/usr/bin/quorix-dazazavaz" "$unit"
grep -qx "PartOf=graphical-session.target" "$unit"
grep -qx "WantedBy=graphical-session.target" "$unit"
[ "$(readlink "$work/deb/usr/lib/systemd/user/graphical-session.target.wants/quorix-dazazavaz.service")" = ../quorix-dazazavaz.service ]
echo "package-test: lintian and appstreamcli are content; the driver starts with the graphical session"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" >/dev/null
installed=1
dpkg -L quorix | sort > "$work/files"
desktop-file-validate /usr/share/applications/quorix.desktop
test -f /usr/share/icons/hicolor/256x256/apps/quorix.png

# The installed client under Xvfb with a home of its own; a termination request ends it.
home="$work/home"
mkdir -p "$home"
env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    unshare --net /usr/bin/quorix >"$0/client.log" 2>&1 &
    pid=$!
    for i in $(seq 1 120); do
      if xdotool search --name "^Orvane$" >/dev/null 2>&1; then break; fi
      sleep 0.5
    done
    xdotool search --name "^Orvane$" >/dev/null || { echo "package-test: no main window" >&2; kill $pid; exit 1; }
    # The termination request once the client catches it (its handler comes at the end of launch).
    for i in $(seq 1 100); do
      caught=$(awk "/^SigCgt:/ {print \$2}" /proc/$pid/status 2>/dev/null || echo 0)
      if (( (16#${caught:-0} & 16#4000) != 0 )); then break; fi
      sleep 0.2
    done
    kill -TERM $pid
    wait $pid || { status=$?; echo "package-test: the client quit with status $status" >&2; cat "$0/client.log" >&2; exit $status; }' "$work"
echo "package-test: the installed client showed its main window and quit with status 0"

apt-get remove -y -qq -o DPkg::Lock::Timeout=300 quorix >/dev/null
installed=0
left=0
while read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then echo "package-test: left behind: $f" >&2; left=1; fi
done < "$work/files"
[ "$left" = 0 ]
echo "package-test: the package removed every file it installed"
