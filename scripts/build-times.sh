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
# loop on folders an earlier run left, or, given BUILD_DIR, SANITIZE_BUILD_DIR and TSAN_BUILD_DIR, on
# the folders scripts/test.sh made (configured as it configures them). Run it under
# `taskset -c 0,1` for a two-core machine. Each part's CPU seconds (its own and its children's) are
# printed beside its wall time.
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
export SANITIZE_JOBS=$JOBS TSAN_JOBS=$JOBS
# Without ccache: a cold machine's figures, and an edit a real edit (a touched file would be a hit).
export CCACHE_DISABLE=1
if [ "$EDIT_ONLY" -eq 1 ] && [ -n "${BUILD_DIR:-}" ]; then
  # Folders of the test command's own: configured again as it configures them, so nothing but the
  # touched file is built.
  export BUILD_DIR SANITIZE_BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan} TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
else
  # Every compile, link and custom step of the three builds logs its CPU seconds (scripts/step-time.sh).
  export QUORIX_CMAKE_ARGS="-DCMAKE_PROJECT_INCLUDE=$PWD/scripts/build-times.cmake"
  export BUILD_DIR=$OUT/ordinary SANITIZE_BUILD_DIR=$OUT/asan TSAN_BUILD_DIR=$OUT/tsan
fi

# timed LABEL COMMAND...: runs COMMAND (its output to $OUT/edit-loop.log), then prints LABEL, its
# wall seconds and the CPU seconds it and its children took. Returns COMMAND's status.
timed() {
  local label=$1 status=0
  shift
  /usr/bin/time -f "%e %U %S" -o "$OUT/step.time" "$@" >> "$OUT/edit-loop.log" 2>&1 || status=$?
  # (time puts "Command exited with non-zero status N" before its line when the command failed)
  tail -n 1 "$OUT/step.time" | awk -v l="$label" '{ printf "  %-40s %5.0f s wall, %6.0f CPU s\n", l ":", $1, $2 + $3 }'
  return $status
}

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
  tail -n 1 "$OUT/test-command.time" | awk '{ printf "    %.0f CPU s in all (user %.0f, sys %.0f)\n", $1 + $2, $1, $2 }'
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
: > "$OUT/edit-loop.log"
touch src/cast/manager/CastManager.cpp
loop=$(date +%s)
timed "ordinary build" cmake --build "$BUILD_DIR" --parallel "$JOBS" || echo "  (ordinary build failed)"
timed "ordinary unit tests" bash -c 'cd "$1" && shift && ctest --parallel "$0" -L unit "$@"' "$JOBS" "$BUILD_DIR" "$@" \
  || echo "  (ordinary unit tests failed)"
timed "sanitizer build and unit tests" bash scripts/sanitize.sh -L unit "$@" || echo "  (sanitizer unit tests failed)"
timed "thread-sanitizer build and tests" bash scripts/tsan.sh || echo "  (thread-sanitizer tests failed)"
echo "  edit loop in all: $(( $(date +%s) - loop )) s (the output is in $OUT/edit-loop.log)"
