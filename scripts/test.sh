#!/usr/bin/env bash
# Installs what is missing, builds the client and its tests, and runs every test; then builds the unit
# test binaries and the fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan,
# scripts/sanitize.sh) and runs the `unit` and `fuzz` labels there. Both parts always run; the script
# fails if either fails. Arguments go to both ctest runs (`-R Name` narrows both).
#
#   scripts/test.sh [ctest arguments...]
#
# BUILD_DIR (default build) names the ordinary build; SANITIZE_BUILD_DIR (default build-asan) the other.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=$(nproc)
took() { echo "--- $1: $(( $(date +%s) - $2 )) s"; }

begin=$(date +%s)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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
took "whole run" "$begin"

[ $ordinary -eq 0 ] || echo "the ordinary tests failed" >&2
[ $sanitized -eq 0 ] || echo "the sanitizer build or its tests failed" >&2
[ $ordinary -eq 0 ] && [ $sanitized -eq 0 ]
