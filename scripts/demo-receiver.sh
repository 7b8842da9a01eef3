#!/usr/bin/env bash
# A receiver to try the client with, without hardware and without touching the real network: a
# simulated receiver in a network namespace of its own, joined by a veth pair to a second namespace in
# which the client runs, on this desktop, as the desktop's user. The receiver is listed within a few
# seconds; Connect opens the session view and the cast button casts to it. When the client quits, the
# receiver's summary (requests, pictures, sound) is printed.
#
#   sudo bash scripts/demo-receiver.sh [client arguments]   (scripts/run.sh client --demo-receiver does this)
#
# Needs root for the namespaces. The client runs as the desktop's user (the one who called sudo or
# pkexec; without one, the user quorix-demo, made with a home of its own), never as root, with that
# user's home, runtime folder and session bus, and the caller's DISPLAY (tests/support/ordinary-user.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIM="$BUILD_DIR/tools/receiver-sim/app/quorix-receiver-sim"
CLIENT="$BUILD_DIR/src/app/quorix"
[ "$(id -u)" = 0 ] || { echo "demo-receiver.sh: needs root for its network namespaces (run it with sudo)" >&2; exit 77; }
for bin in "$SIM" "$CLIENT"; do
  [ -x "$bin" ] || { echo "demo-receiver.sh: $bin is not built" >&2; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "demo-receiver.sh: no DISPLAY; run it from the desktop (sudo keeps DISPLAY with -E)" >&2; exit 1; }

source tests/support/ordinary-user.sh
ou_pick_desktop_user || exit 1
ou_desktop_env || exit 1
ou_check_reachable "$CLIENT" || exit 1

OUT=$(mktemp -d /tmp/quorix-demo-receiver.XXXXXX)
TAG=$$
NS_CLIENT="qxtry-client-$TAG"
NS_RECEIVER="qxtry-rx-$TAG"
SIM_PID=""
PIDS=()
source scripts/lab-lib.sh

cleanup() {
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  ip netns del "$NS_CLIENT" 2>/dev/null || true
  ip netns del "$NS_RECEIVER" 2>/dev/null || true
}
trap cleanup EXIT

# The client's end is called eth0 inside its namespace, with the subnet's broadcast address: the
# client takes it for a wired link and finds the receiver by broadcast.
lab_netns "$NS_CLIENT"
lab_netns "$NS_RECEIVER"
lab_veth_pair "$NS_CLIENT" "qxt$TAG-c" 10.78.0.1/24 "$NS_RECEIVER" "qxt$TAG-r" 10.78.0.2/24 eth0

# It asks for no password (feature bit 6 clear) and gives the same name and features when asked
# directly as in its discovery replies.
ip netns exec "$NS_RECEIVER" "$SIM" --address 10.78.0.2 --name "Quorix demo receiver" --features 00100001 \
  --server-info '{"name":"Quorix demo receiver","feature":"100001","flavor":"","versionFeature":1,"tvMirrorCrossNetworkMode":0}' \
  --h264 "$OUT/receiver.h264" > "$OUT/receiver.jsonl" 2> "$OUT/receiver.err" &
SIM_PID=$!
lab_wait_receiver "$OUT/receiver.jsonl" "$OUT/receiver.err" || exit 1
echo "simulated receiver \"Quorix demo receiver\" at 10.78.0.2; starting the client (quit it to end the demo)"

status=0
echo "the client runs as $OU_NAME"
ip netns exec "$NS_CLIENT" "${OU_AS[@]}" "${OU_ENV[@]}" "$CLIENT" "$@" || status=$?

kill -TERM "$SIM_PID" 2>/dev/null || true
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
grep '"event":"summary"' "$OUT/receiver.jsonl" | python3 -c '
import json, sys
for line in sys.stdin:
    s = json.loads(line)
    c = s.get("cast") or {}
    print("the receiver got: " + ", ".join("%s %d" % kv for kv in sorted((c.get("requests") or {}).items())) or "no cast")
    print("  video: %d units, %d key frames" % (c.get("units", 0), c.get("keyFrames", 0)))
' || true
echo "receiver log and stream: $OUT"
exit $status
