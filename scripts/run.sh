#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo lab (scripts/demo-lab.sh): a simulated receiver
# in a network namespace of its own, a private X server with a moving picture and a private sound
# server, and the client casting that desktop and its sound to the receiver; it ends by printing the
# path of a PNG of a frame the receiver decoded.
#
#   bash scripts/run.sh [demo-lab options]   # the demo lab (needs root)
#   bash scripts/run.sh client [arguments]   # the client itself, on the X server named by DISPLAY,
#                                            # as the desktop's user (run as root: the one who called
#                                            # sudo or pkexec, else the user quorix-demo, made)
#   bash scripts/run.sh client --demo-receiver [arguments]
#                                            # the same, with a simulated receiver to connect and cast
#                                            # to, in network namespaces of their own (needs root)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_BUILD_TESTS=OFF >/dev/null
if [ "${1:-}" = "client" ]; then
  shift
  demo_receiver=0
  if [ "${1:-}" = "--demo-receiver" ]; then demo_receiver=1; shift; fi
  cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target quorix quorix-receiver-sim
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display; set DISPLAY to an X server (for example one started with Xvfb) and run again" >&2
    exit 1
  fi
  [ "$demo_receiver" = 1 ] && exec bash scripts/demo-receiver.sh "$@"
  [ "$(id -u)" = 0 ] || exec "$BUILD_DIR/src/app/quorix" "$@"
  # Never as root: root built it, the desktop's user runs it (tests/support/ordinary-user.sh).
  source tests/support/ordinary-user.sh
  ou_pick_desktop_user && ou_desktop_env && ou_check_reachable "$BUILD_DIR/src/app/quorix" || exit 1
  echo "run.sh: the client runs as $OU_NAME" >&2
  exec "${OU_AS[@]}" "${OU_ENV[@]}" "$BUILD_DIR/src/app/quorix" "$@"
fi
targets=(quorix-receiver-sim quorix-cast-demo)
if [ -f tools/dazazavaz/CMakeLists.txt ]; then targets+=(quorix-dazazavaz); fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]}"
exec bash scripts/demo-lab.sh "$@"
