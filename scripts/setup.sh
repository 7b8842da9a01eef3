#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need; with --fuzz also what
# scripts/fuzz.sh needs (clang, its libFuzzer and sanitizer runtimes, the symbolizer). Then it builds
# the Wayland lab's screen-cast backend (build_lab_portal below) where it is not built yet.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache mold lld
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-qpa-plugins qt6-wayland libqt6dbus6
  libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libx264-dev libfdk-aac-dev libyuv-dev
  libplist-dev libcjson-dev libminizip-dev zlib1g-dev libssl-dev
  libspdlog-dev libfmt-dev
  libx11-dev libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-damage0-dev libxcb-xtest0-dev
  libxcb-image0-dev libxtst-dev libxkbcommon-dev libxkbcommon-x11-dev
  libpulse-dev pulseaudio pulseaudio-utils
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber pipewire-pulse
  libavahi-client-dev
  libarchive-dev desktop-file-utils lintian appstream binutils
  xvfb xauth openbox x11-utils x11-apps xdotool at-spi2-core python3-pyatspi
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils weston
  sway xwayland xdg-desktop-portal xdg-desktop-portal-wlr libglib2.0-bin libglib2.0-dev libwayland-bin
  dpkg-dev patch meson libdrm-dev libgbm-dev libinih-dev libwayland-dev wayland-protocols libsystemd-dev
  iproute2 iputils-ping sqlite3 dbus procps tcpdump
  python3
)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev llvm-14)
fi

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Writes /etc/apt/sources.list.d/NAME.sources: an entry of TYPE (deb, deb-src) for COMPONENT beside
# the system's own, same mirror and suites.
add_sources_entry() {
  local name=$1 type=$2 component=$3 src=/etc/apt/sources.list.d/debian.sources uris suites keyring
  if [ -f "$src" ]; then
    uris=$(awk '/^URIs:/{print $2; exit}' "$src")
    suites=$(awk '/^Suites:/{ $1=""; sub(/^ /,""); print; exit}' "$src")
    keyring=$(awk '/^Signed-By:/{print $2; exit}' "$src")
  else
    uris=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list)
    suites="$(awk '$1=="deb"{print $3; exit}' /etc/apt/sources.list)"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  fi
  $SUDO tee "/etc/apt/sources.list.d/$name.sources" >/dev/null <<SRC
Types: ${type}
URIs: ${uris}
Suites: ${suites}
Components: ${component}
Signed-By: ${keyring}
SRC
}

# The Wayland lab (tests/support/PrivateSwayDesktop) casts through xdg-desktop-portal-wlr on a
# headless sway without a GPU. Debian 12's 0.7.0 refuses Start there (no DMA-BUF format), so the lab
# runs it built from Debian's source package of the installed version with
# scripts/lab/xdg-desktop-portal-wlr-shm-formats.patch, from its build folder under QUORIX_LAB_DIR
# (tests/CMakeLists.txt names the same folder); the system's package stays as it is. Skipped when
# that build is there for the same version and patch.
build_lab_portal() {
  local lab=${QUORIX_LAB_DIR:-/var/lib/quorix-lab} patch="$HERE/lab/xdg-desktop-portal-wlr-shm-formats.patch"
  local dir="$lab/xdg-desktop-portal-wlr" version stamp
  version=$(dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr)
  stamp="$version $(sha256sum < "$patch" | cut -d' ' -f1)"
  if [ -x "$dir/build/xdg-desktop-portal-wlr" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  echo "setup: building the Wayland lab's xdg-desktop-portal-wlr $version in $dir"
  if ! grep -rqsE '^Types:.*\bdeb-src\b|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    add_sources_entry quorix-deb-src deb-src main
    $SUDO apt-get update -qq
  fi
  local work
  $SUDO mkdir -p "$lab"
  work=$($SUDO mktemp -d "$lab/build.XXXXXX")
  (
    cd "$work"
    $SUDO apt-get source -qq "xdg-desktop-portal-wlr=$version" >/dev/null 2>&1
    cd xdg-desktop-portal-wlr-*/
    $SUDO patch -p1 -s < "$patch"
    $SUDO meson setup build -Dman-pages=disabled -Dsystemd=disabled -Dsd-bus-provider=libsystemd >/dev/null
    $SUDO ninja -C build -j3 >/dev/null
    echo "$stamp" | $SUDO tee stamp >/dev/null
  ) || { $SUDO rm -rf "$work"; echo "setup: building xdg-desktop-portal-wlr failed" >&2; return 1; }
  $SUDO rm -rf "$dir"
  $SUDO mv "$work"/xdg-desktop-portal-wlr-*/ "$dir"
  $SUDO rm -rf "$work"
  # The lab's ordinary user runs it from here.
  $SUDO chmod -R a+rX "$lab"
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  build_lab_portal
  exit 0
fi

# fdk-aac lives in Debian's non-free component: add a sources entry beside the
# system's own, same mirror and suites, with only that component.
if ! grep -rqsE '^Components:.*\bnon-free\b|^deb .* non-free( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  add_sources_entry quorix-non-free deb non-free
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
build_lab_portal
