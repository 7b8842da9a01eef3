#!/usr/bin/env bash
# Installs what is missing, builds the client and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target quorix
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; set DISPLAY to an X server (for example one started with Xvfb) and run again" >&2
  exit 1
fi
exec "$BUILD_DIR/src/shell/app/quorix" "$@"
