#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need; with --fuzz also what
# scripts/fuzz.sh needs (clang, its libFuzzer and sanitizer runtimes, the symbolizer).
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache mold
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
  iproute2 iputils-ping sqlite3 dbus procps tcpdump
  python3
)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev llvm-14)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# fdk-aac lives in Debian's non-free component: add a sources entry beside the
# system's own, same mirror and suites, with only that component.
if ! grep -rqsE '^Components:.*\bnon-free\b|^deb .* non-free( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ]; then
    uris=$(awk '/^URIs:/{print $2; exit}' "$src")
    suites=$(awk '/^Suites:/{ $1=""; sub(/^ /,""); print; exit}' "$src")
    keyring=$(awk '/^Signed-By:/{print $2; exit}' "$src")
  else
    uris=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list)
    suites="$(awk '$1=="deb"{print $3; exit}' /etc/apt/sources.list)"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  fi
  $SUDO tee /etc/apt/sources.list.d/quorix-non-free.sources >/dev/null <<SRC
Types: deb
URIs: ${uris}
Suites: ${suites}
Components: non-free
Signed-By: ${keyring}
SRC
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
