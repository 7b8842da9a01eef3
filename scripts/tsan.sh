#!/usr/bin/env bash
# Builds the tests that carry the receiver's streams across threads (the client's own receiver to
# the preview window and to the camera bridge: open, stream, close, open again) under
# ThreadSanitizer (build dir build-tsan, gcc, -fsanitize=thread) and runs them there. Any data race
# or lock-order report fails the test that caused it (TSan's exit code); the reports are in the
# test output. The network-lab tests among them need root, as in the ordinary build.
#
#   scripts/tsan.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
JOBS=${TSAN_JOBS:-3}
TARGETS=(preview_acceptance_tests receiver_glue_tests room_camera_acceptance_tests preview_window_tests)
TESTS='PreviewAcceptance|ReceiverGlueTest|RoomCameraAcceptance|PreviewWindowTest'
FLAGS="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
start=$(date +%s)
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target "${TARGETS[@]}"
echo "thread-sanitizer build: $(( $(date +%s) - start )) s"
# Qt, GLib and the codecs are not built with the sanitizer: what happens inside them is not seen,
# and scripts/tsan.supp names the few reports that come only from their own inner working.
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1:history_size=4:suppressions=$PWD/scripts/tsan.supp}
cd "$BUILD_DIR"
start=$(date +%s)
ctest --output-on-failure --timeout 600 -R "$TESTS" "$@"
echo "thread-sanitizer tests: $(( $(date +%s) - start )) s"
