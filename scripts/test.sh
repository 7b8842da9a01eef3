#!/usr/bin/env bash
# Installs what is missing, builds the client and its tests, and runs every test; then builds the unit
# test binaries and the fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan,
# scripts/sanitize.sh) and runs the `unit` and `fuzz` labels there; then builds the tests that carry the
# receiver's streams across threads under ThreadSanitizer (build-tsan, scripts/tsan.sh) and runs them.
# Every part always runs; the script fails if any fails. Arguments go to the first two ctest runs
# (`-R Name` narrows both); the thread-sanitizer set is small and always runs whole.
#
#   scripts/test.sh [ctest arguments...]
#
# BUILD_DIR (default build) names the ordinary build; SANITIZE_BUILD_DIR (default build-asan) and
# TSAN_BUILD_DIR (default build-tsan) the others; JOBS (default nproc) the parallel jobs. QUORIX_CMAKE_ARGS
# adds arguments to the three configures (scripts/build-times.sh times each build step with it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
took() { echo "--- $1: $(( $(date +%s) - $2 )) s"; }

begin=$(date +%s)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUORIX_CMAKE_ARGS:-} >/dev/null
start=$(date +%s)
cmake --build "$BUILD_DIR" --parallel "$JOBS"
took "ordinary build" "$start"

start=$(date +%s)
ordinary=0
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$JOBS" --timeout 300 "$@") || ordinary=$?
took "ordinary tests" "$start"

# The sanitizer part runs even when the ordinary tests failed, so that one run shows both.
sanitized=0
SANITIZE_JOBS=$JOBS bash scripts/sanitize.sh "$@" || sanitized=$?
start=$(date +%s)
threads=0
TSAN_JOBS=$JOBS bash scripts/tsan.sh || threads=$?
took "thread-sanitizer part" "$start"
took "whole run" "$begin"

[ $ordinary -eq 0 ] || echo "the ordinary tests failed" >&2
[ $sanitized -eq 0 ] || echo "the sanitizer build or its tests failed" >&2
[ $threads -eq 0 ] || echo "the thread-sanitizer build or its tests failed" >&2
[ $ordinary -eq 0 ] && [ $sanitized -eq 0 ] && [ $threads -eq 0 ]
