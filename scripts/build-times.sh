#!/usr/bin/env bash
# Measures what the README's test command costs: a cold build and test run of its three parts (the
# ordinary build, the AddressSanitizer build, the ThreadSanitizer build), each build's CPU seconds
# split into compiles, links and the other steps (moc, uic, rcc), and then the edit loop: one source
# file of src/cast touched, the three folders rebuilt and their unit tests run. Without ccache
# (CCACHE_DISABLE=1), in folders of its own, so the figures are a cold machine's. A measurement, not
# part of the test command; it takes as long as the command itself and more (needs root for the labs,
# as scripts/test.sh does).
#
#   scripts/build-times.sh [--out DIR] [--jobs N] [--edit-loop-only] [ctest arguments...]
#
# --out DIR (default build-times) holds the folders ordinary/, asan/ and tsan/ and the step logs;
# --jobs N (default nproc) is passed on as the scripts' job count; --edit-loop-only measures the edit
# loop on folders an earlier run left. Run it under `taskset -c 0,1` for a two-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build-times
JOBS=$(nproc)
EDIT_ONLY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --out) OUT=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --edit-loop-only) EDIT_ONLY=1; shift ;;
    *) break ;;
  esac
done
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
export CCACHE_DISABLE=1
# Every compile, link and custom step of the three builds logs its CPU seconds (scripts/step-time.sh).
export QUORIX_CMAKE_ARGS="-DCMAKE_PROJECT_INCLUDE=$PWD/scripts/build-times.cmake"
export BUILD_DIR=$OUT/ordinary SANITIZE_BUILD_DIR=$OUT/asan TSAN_BUILD_DIR=$OUT/tsan
export SANITIZE_JOBS=$JOBS TSAN_JOBS=$JOBS

# The CPU seconds of a build folder's steps, by kind, from its step-times.log.
steps() {
  local log=$1/step-times.log
  [ -f "$log" ] || { echo "  (no steps logged in $1)"; return; }
  awk '$1 ~ /^(compile|link|custom)$/ { n[$1]++; cpu[$1] += $2 + $3 }
       END { printf "  compile %5d steps %8.0f CPU s\n  link    %5d steps %8.0f CPU s\n  other   %5d steps %8.0f CPU s (moc, uic, rcc, test lists)\n",
                    n["compile"], cpu["compile"], n["link"], cpu["link"], n["custom"], cpu["custom"] }' "$log"
}

if [ "$EDIT_ONLY" -eq 0 ]; then
  bash scripts/setup.sh
  rm -rf "$BUILD_DIR" "$SANITIZE_BUILD_DIR" "$TSAN_BUILD_DIR"
  start=$(date +%s)
  status=0
  JOBS=$JOBS /usr/bin/time -f "%U %S" -o "$OUT/test-command.time" bash scripts/test.sh "$@" 2>&1 |
    tee "$OUT/test-command.log" || status=$?
  wall=$(( $(date +%s) - start ))
  echo
  echo "=== cold test command: $wall s by the wall clock (set-up included), exit status $status"
  awk '{ printf "    %.0f CPU s in all (user %.0f, sys %.0f)\n", $1 + $2, $1, $2 }' "$OUT/test-command.time"
  grep -E '^--- |^sanitizer (build|tests)|^thread-sanitizer (build|tests)' "$OUT/test-command.log" | sed 's/^/    /'
  for part in ordinary asan tsan; do
    echo "  $part build folder ($(du -sh "$OUT/$part" | cut -f1)):"
    steps "$OUT/$part"
  done
  (cd "$BUILD_DIR" && echo "  ordinary: $(ctest -N | tail -1)")
fi

# The edit loop: one source file of src/cast touched, the three folders rebuilt, their unit tests run.
echo
echo "=== edit loop (src/cast/manager/CastManager.cpp touched)"
touch src/cast/manager/CastManager.cpp
loop=$(date +%s)
t=$(date +%s)
cmake --build "$BUILD_DIR" --parallel "$JOBS" >/dev/null
echo "  ordinary build: $(( $(date +%s) - t )) s"
t=$(date +%s)
(cd "$BUILD_DIR" && ctest --parallel "$JOBS" -L unit "$@" >/dev/null) || echo "  (ordinary unit tests failed)"
echo "  ordinary unit tests: $(( $(date +%s) - t )) s"
t=$(date +%s)
bash scripts/sanitize.sh -L unit "$@" >/dev/null || echo "  (sanitizer unit tests failed)"
echo "  sanitizer build and unit tests: $(( $(date +%s) - t )) s"
t=$(date +%s)
bash scripts/tsan.sh >/dev/null || echo "  (thread-sanitizer tests failed)"
echo "  thread-sanitizer build and tests: $(( $(date +%s) - t )) s"
echo "  edit loop in all: $(( $(date +%s) - loop )) s"
