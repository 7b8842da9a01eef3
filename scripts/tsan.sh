#!/usr/bin/env bash
# Builds the tests that carry the receiver's streams across threads (the client's own receiver to
# the preview window and to the camera bridge: open, stream, close, open again) and the main
# runner's hand-over tests under ThreadSanitizer (build dir build-tsan, gcc, -fsanitize=thread) and
# runs them there. It fails when any test fails or when ThreadSanitizer reports anything at all (a
# data race, a lock-order inversion, a report from a child process): the reports are in the test
# output. The network-lab tests among them need root, as in the ordinary build.
#
#   scripts/tsan.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
JOBS=${TSAN_JOBS:-3}
# The test binaries holding them (one binary per set of labels; see quorix_test in
# cmake/QuorixHelpers.cmake): preview_acceptance_tests, receiver_glue_tests,
# room_camera_acceptance_tests, preview_window_tests and shell_core_tests.
TARGETS=(test_app_preview_lab_gui test_app_lab test_app_camera_lab test_preview_lab_gui test_base_unit)
TESTS='PreviewAcceptance|ReceiverGlueTest|RoomCameraAcceptance|PreviewWindowTest|PreviewSourcesTest|^Dispatch\.|^SerialQueue\.'
# -O1 instead of the build type's -O2: the instrumented code compiles in less time and still runs
# the tests well inside their limits. The debug information is the build's own (-g1 by default,
# cmake/BuildSpeed.cmake), which names each frame's file and line in a report.
FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
OPT="-O1 -g -DNDEBUG"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$OPT" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$OPT" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DQUORIX_HARDENING=OFF \
  ${QUORIX_CMAKE_ARGS:-} >/dev/null
start=$(date +%s)
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target "${TARGETS[@]}"
echo "thread-sanitizer build: $(( $(date +%s) - start )) s"

# Qt, GLib and the codecs are not built with the sanitizer. Their own locks (Qt's are futexes) are
# invisible to it, so what they copy, allocate and free on their own threads (the raster painter's
# pool, the proxy lookup, the thread pool) would look unordered: ignore_noninstrumented_modules
# leaves out the memory those libraries touch through intercepted calls, while every access our own
# code makes is still checked. Where our code hands work over through Qt's queue, the main runner
# states the hand-over itself (base/TaskRunner.cpp). scripts/tsan.supp lists what is left
# suppressed, each entry with its reason.
#
# A child started with QProcess leaves the sanitizer blind to the starting thread's locks (Qt clones
# it without fork's interceptor): the tests run here start their children with posix_spawn.

# Every report goes to a file of its own process under REPORTS as well as failing the test that
# made it (exit code 66): a report from a child process or a lost exit code is still seen.
REPORTS=$(mktemp -d /tmp/quorix-tsan.XXXXXX)
trap 'rm -rf "$REPORTS"' EXIT
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1:history_size=4:ignore_noninstrumented_modules=1:suppressions=$PWD/scripts/tsan.supp}:log_path=$REPORTS/report
cd "$BUILD_DIR"
start=$(date +%s)
status=0
ctest --output-on-failure --timeout 600 --parallel "$JOBS" -R "$TESTS" "$@" || status=$?
echo "thread-sanitizer tests: $(( $(date +%s) - start )) s"
shopt -s nullglob
files=("$REPORTS"/report.*)
if [ "${#files[@]}" -ne 0 ]; then
  cat "${files[@]}" >&2
  echo "thread-sanitizer: $(cat "${files[@]}" | grep -c '^WARNING: ThreadSanitizer') report(s) in ${#files[@]} process(es)" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"
echo "thread-sanitizer: no reports"
