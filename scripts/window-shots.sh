#!/usr/bin/env bash
# Screenshots of every window of the client as a user sees it: a private X server (Xvfb) with a
# window manager (openbox), and window-shots opening each window of the layout test's catalogue at
# its own size with a 40-character receiver name. The pictures land in docs/screenshots/ (or DIR).
#
#   bash scripts/window-shots.sh [DIR]
#   QUORIX_PSEUDO_TRANSLATION=1 bash scripts/window-shots.sh /tmp/pseudo   # texts 40 % longer
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
BUILD_DIR=${BUILD_DIR:-build}
[ -d "$BUILD_DIR" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target window-shots -- -j3 >/dev/null
mkdir -p "$out"

displayfd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$displayfd" &
xvfb=$!
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$displayfd"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$displayfd")"
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
fi
"$BUILD_DIR/tools/window-shots/window-shots" "$out"
