#!/usr/bin/env bash
# Drives connect, cast and disconnect cycles of the client's cast coordinator against the simulated
# receiver and prints open descriptors, threads, child processes and RSS after the first cycle and
# after the last: a simulated receiver in a network namespace of its own joined to the client's
# namespace by a veth pair, a private X server showing a moving picture (what is cast) and, when
# PulseAudio and the driver stand-in are there, a private sound server with the "DazaZavaz" sink.
# With --session-links each cycle also opens and closes the session's command socket (8121),
# master-control channel (57395) and direct-cast link (51060) around the cast.
#
#   bash bench/cast_cycles/run.sh [--cycles 100] [--cast-ms 1000] [--session-links] [--out DIR]
#
# Needs root (ip netns); nothing reaches the machine's real network.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
CYCLES=100
CAST_MS=1000
OUT=""
LINKS=()
SIDES=cast
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) CYCLES=$2; shift 2 ;;
    --cast-ms) CAST_MS=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --session-links) LINKS=(--session-links); SIDES=cast,control,directcast; shift ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ "$CYCLES" =~ ^[0-9]+$ && "$CAST_MS" =~ ^[0-9]+$ ]] || { echo "run.sh: --cycles and --cast-ms are whole numbers" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "run.sh: needs root for its network namespaces" >&2; exit 77; }

SIM="$BUILD_DIR/tools/receiver-sim/app/quorix-receiver-sim"
BENCH="$BUILD_DIR/bench/cast_cycles/cast_cycles_bench"
DRIVER="$BUILD_DIR/tools/dazazavaz/quorix-dazazavaz"
for bin in "$SIM" "$BENCH"; do
  [ -x "$bin" ] || { echo "run.sh: $bin is not built (ninja -C $BUILD_DIR $(basename "$bin"))" >&2; exit 1; }
done

[ -n "$OUT" ] || { OUT=$(mktemp -d /tmp/quorix-cycles.XXXXXX); chmod 711 "$OUT"; }
mkdir -p "$OUT"
TAG=$$
NS_TX="qxcyc-tx-$TAG"
NS_RX="qxcyc-rx-$TAG"
PIDS=()

source scripts/lab-lib.sh
cleanup() {
  lab_stop "${PIDS[@]}"
  ip netns del "$NS_TX" 2>/dev/null || true
  ip netns del "$NS_RX" 2>/dev/null || true
}
trap cleanup EXIT

lab_netns "$NS_TX"
lab_netns "$NS_RX"
lab_veth_pair "$NS_TX" "qxc$TAG-t" 10.78.1.1/24 "$NS_RX" "qxc$TAG-r" 10.78.1.2/24

ip netns exec "$NS_RX" "$SIM" --sides "$SIDES" --address 10.78.1.2 > "$OUT/receiver.jsonl" 2> "$OUT/receiver.err" &
PIDS+=($!)
lab_wait_receiver "$OUT/receiver.jsonl" "$OUT/receiver.err" || exit 1

lab_start_desktop "$OUT" || exit 1

# The sound server runs as an ordinary user, as on a desktop.
lab_user test || exit 1
lab_user_folders "$OUT" || exit 1
SOUND="without sound"
lab_start_sound "$OUT" "$NS_TX" "$DRIVER" && SOUND="with sound through DazaZavaz"

WHAT="connect, cast ${CAST_MS} ms and disconnect"
[ ${#LINKS[@]} -eq 0 ] || WHAT="open the session's links, connect, cast ${CAST_MS} ms, disconnect and close the links"
echo "$CYCLES cycles of $WHAT against 10.78.1.2, $SOUND (logs in $OUT)"
start=$SECONDS
status=0
ip netns exec "$NS_TX" "$BENCH" --receiver 10.78.1.2 --cycles "$CYCLES" --cast-ms "$CAST_MS" "${LINKS[@]}" 2> "$OUT/client.log" || status=$?
# Each cast sets up its video (stream type 110) and its sound (96), and ends with one TEARDOWN.
video_setups=$( (grep '"method":"SETUP"' "$OUT/receiver.jsonl" || true) | grep -c '"type":110' || true)
sound_setups=$( (grep '"method":"SETUP"' "$OUT/receiver.jsonl" || true) | grep -c '"type":96' || true)
teardowns=$(grep -c '"method":"TEARDOWN"' "$OUT/receiver.jsonl" || true)
units=$(grep -c '"event":"unit"' "$OUT/receiver.jsonl" || true)
echo "$((SECONDS - start)) s; the receiver got $video_setups video SETUP, $sound_setups sound SETUP," \
  "$teardowns TEARDOWN and $units video units"
exit $status
