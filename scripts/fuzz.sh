#!/usr/bin/env bash
# Fuzzes every parser of outside input with libFuzzer: builds the fuzz targets with clang under
# -fsanitize=fuzzer,address,undefined (build dir build-fuzz) and runs each for RUNS executions or
# SECONDS, whichever comes first. Each target starts from its corpus in tests/fuzz/corpus/<name>/;
# afterwards the inputs that reached new code are merged back into it. A crash, leak, time-out or
# sanitizer report is a finding: its input goes to build-fuzz/findings/ and the script fails.
#
#   scripts/fuzz.sh [--runs N] [--seconds N] [--jobs N] [TARGET...]
#   (short forms: -r N, -t N, -j N)
#
# Defaults: 10,000,000 executions or 2 hours a target, 2 targets at a time, every target. The
# fuzzers run niced. At the end a table gives, per target, the executions, executions a second,
# the edges reached (cov, of those the target has), the features (ft) and the corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=10000000
SECONDS_PER_TARGET=7200
PARALLEL=2
usage() { sed -n '2,15p' "$0"; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    -r|--runs) RUNS=${2:-}; shift 2 || usage ;;
    -t|--seconds) SECONDS_PER_TARGET=${2:-}; shift 2 || usage ;;
    -j|--jobs) PARALLEL=${2:-}; shift 2 || usage ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
for n in "$RUNS" "$SECONDS_PER_TARGET" "$PARALLEL"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --runs, --seconds and --jobs take a positive whole number" >&2; exit 2; }
done

bash scripts/setup.sh --fuzz
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_FUZZ=ON \
  -DQUORIX_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$BUILD_DIR" --target quorix_fuzz_targets --parallel "${FUZZ_BUILD_JOBS:-3}"

if [ $# -eq 0 ]; then
  mapfile -t TARGETS < <(find "$BUILD_DIR" -name '*_fuzz' -type f -executable -printf '%f\n' | sed 's/_fuzz$//' | sort)
else
  TARGETS=("$@")
fi

RESULTS="$BUILD_DIR/fuzz-results"
mkdir -p "$RESULTS" "$BUILD_DIR/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

# One target: fuzz in a work corpus seeded from the kept one, then merge what is new back.
fuzz_one() {
  local name=$1
  local binary
  binary=$(find "$BUILD_DIR" -name "${name}_fuzz" -type f -executable | head -1)
  local kept="tests/fuzz/corpus/$name" work="$BUILD_DIR/fuzz-work/$name" log="$RESULTS/$name.log"
  mkdir -p "$kept" "$work"
  local args=(-runs="$RUNS" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
              -artifact_prefix="$BUILD_DIR/findings/$name-")
  [ -f "tests/fuzz/$name.dict" ] && args+=(-dict="tests/fuzz/$name.dict")
  local status=0
  nice "$binary" "${args[@]}" "$work" "$kept" >"$log" 2>&1 || status=$?
  nice "$binary" -merge=1 "$kept" "$work" >>"$log.merge" 2>&1 || true
  local execs speed cov ft edges
  execs=$(awk '/stat::number_of_executed_units/{print $2}' "$log")
  speed=$(awk '/stat::average_exec_per_sec/{print $2}' "$log")
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  edges=$(sed -nE 's/.*\(([0-9]+) inline 8-bit counters\).*/\1/p' "$log" | head -1)
  local verdict=ok
  [ $status -eq 0 ] || verdict="FINDING (see $log)"
  printf '%-26s %12s %15s  %10s of %7s  %10s  %12s  %s\n' "$name" "${execs:-?}" \
    "${speed:-?}" "${cov:-?}" "${edges:-?}" "${ft:-?}" "$(find "$kept" -type f | wc -l)" "$verdict" \
    | tee "$RESULTS/$name.summary"
  return $status
}
export -f fuzz_one
export BUILD_DIR RESULTS RUNS SECONDS_PER_TARGET

for name in "${TARGETS[@]}"; do rm -f "$RESULTS/$name.summary"; done
printf '%s\n' "${TARGETS[@]}" | xargs -P "$PARALLEL" -I{} bash -c 'fuzz_one {}' && status=0 || status=$?
echo "--- fuzz summary (${RUNS} runs or ${SECONDS_PER_TARGET} s a target, ${PARALLEL} at a time)"
printf '%-26s %12s %15s  %21s  %10s  %12s  %s\n' target executions "per second" "cov (of edges)" ft "corpus files" verdict
for name in "${TARGETS[@]}"; do cat "$RESULTS/$name.summary" 2>/dev/null || echo "$name: no result"; done
exit $status
