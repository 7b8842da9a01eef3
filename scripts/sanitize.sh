#!/usr/bin/env bash
# Builds the unit test binaries and the fuzz targets under AddressSanitizer and
# UndefinedBehaviorSanitizer (build dir build-asan, gcc, -DQUORIX_SANITIZE=ON, through ccache like
# every build) and runs the `unit` and `fuzz` labels there. Any sanitizer report fails the test that
# caused it. scripts/test.sh runs it after the ordinary build and its tests.
#
#   scripts/sanitize.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan}
JOBS=${SANITIZE_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_SANITIZE=ON -DQUORIX_BUILD_BENCH=OFF \
  ${QUORIX_CMAKE_ARGS:-} >/dev/null
start=$(date +%s)
# Only what the two labels run: the unit test binaries and the fuzz targets.
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target quorix_unit_tests quorix_fuzz_targets
echo "sanitizer build: $(( $(date +%s) - start )) s"
# Objects kept for the whole process on purpose (the client's process-wide singletons) stay reachable and are not
# reported; anything unreachable at exit is.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
cd "$BUILD_DIR"
start=$(date +%s)
status=0
ctest --output-on-failure --parallel "$JOBS" --timeout 600 -L 'unit|fuzz' "$@" || status=$?
echo "sanitizer tests: $(( $(date +%s) - start )) s"
exit $status
