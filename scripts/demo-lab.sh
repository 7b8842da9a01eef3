#!/usr/bin/env bash
# The demo lab: simulated receivers in network namespaces of their own, a private X server showing a
# moving picture, a private PulseAudio daemon with the "DazaZavaz" sink playing a tone, and the
# client casting that desktop and its sound to the receivers. At the end it writes a PNG of a frame
# that the first receiver decoded and prints where it is.
#
#   bash scripts/demo-lab.sh [--receivers 1|2] [--seconds 8] [--out DIR] [--capture FILE]
#                            [--client BIN] [--sim-transcript FILE]
#
# --client is the quorix-cast-demo binary to drive (default: BUILD_DIR's). --sim-transcript FILE
# (default: $QUORIX_WIRE_TRANSCRIPT) has the first receiver write what it heard and said on its
# ports to FILE (scripts/wire-transcript.sh).
# --capture writes the client's TCP traffic as a pcap file (tcpdump in the client's namespace);
# scripts/wire-transcript.py turns it into a transcript that two builds can be compared by.
# Needs root (ip netns). The namespaces are joined only by veth pairs to one another: nothing
# reaches the machine's real network. The client, and the sound server it records, run as the
# desktop's user (the one who called sudo or pkexec, else quorix-demo), never as root.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RECEIVERS=1
SECONDS_TO_CAST=8
OUT=""
CAPTURE=""
DEMO=""
SIM_TRANSCRIPT=${QUORIX_WIRE_TRANSCRIPT:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --receivers) RECEIVERS=$2; shift 2 ;;
    --seconds) SECONDS_TO_CAST=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --capture) CAPTURE=$2; shift 2 ;;
    --client) DEMO=$2; shift 2 ;;
    --sim-transcript) SIM_TRANSCRIPT=$2; shift 2 ;;
    *) echo "demo-lab.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$RECEIVERS" in 1|2) ;; *) echo "demo-lab.sh: --receivers is 1 or 2" >&2; exit 2 ;; esac
[[ "$SECONDS_TO_CAST" =~ ^[0-9]+$ ]] && [ "$SECONDS_TO_CAST" -ge 3 ] && [ "$SECONDS_TO_CAST" -le 600 ] \
  || { echo "demo-lab.sh: --seconds is a whole number from 3 to 600" >&2; exit 2; }
# Without root it skips (77), except under CI (QUORIX_CI=1), where root is a given and a skip a fault.
[ "$(id -u)" = 0 ] || { echo "demo-lab.sh: needs root for its network namespaces" >&2; [ "${QUORIX_CI:-}" = 1 ] && exit 1; exit 77; }

SIM="$BUILD_DIR/tools/receiver-sim/app/quorix-receiver-sim"
DEMO=${DEMO:-$BUILD_DIR/tools/cast-demo/quorix-cast-demo}
DRIVER="$BUILD_DIR/tools/dazazavaz/quorix-dazazavaz"
for bin in "$SIM" "$DEMO"; do
  [ -x "$bin" ] || { echo "demo-lab.sh: $bin is not built" >&2; exit 1; }
done

# A folder of its own, which the lab's user may pass to reach its home and runtime folder inside.
[ -n "$OUT" ] || { OUT=$(mktemp -d /tmp/quorix-demo.XXXXXX); chmod 711 "$OUT"; }
mkdir -p "$OUT"
LAB="$OUT/lab"
mkdir -p "$LAB"
TAG=$$
NS_TX="qxdemo-tx-$TAG"
PIDS=()
NAMESPACES=()

source scripts/lab-lib.sh
lab_user desktop "$DEMO" || exit 1

trap lab_end_namespaces EXIT

step() { echo "== [${SECONDS}s] $*"; }

# ---- network: the client's namespace, one namespace per receiver, a veth pair between each ----------
step "network namespaces"
NAMESPACES+=("$NS_TX"); lab_netns "$NS_TX"
RX_IPS=()
for i in $(seq 1 "$RECEIVERS"); do
  ns="qxdemo-rx$i-$TAG"
  NAMESPACES+=("$ns"); lab_netns "$ns"
  lab_veth_pair "$NS_TX" "qxd$TAG-t$i" "10.77.$i.1/24" "$ns" "qxd$TAG-r$i" "10.77.$i.2/24"
  RX_IPS+=("10.77.$i.2")
done

# ---- the simulated receivers ---------------------------------------------------------------------
step "simulated receivers: ${RX_IPS[*]}"
for i in $(seq 1 "$RECEIVERS"); do
  transcript=()
  [ "$i" != 1 ] || [ -z "$SIM_TRANSCRIPT" ] || transcript=(--wire-transcript "$SIM_TRANSCRIPT")
  ip netns exec "qxdemo-rx$i-$TAG" env -u QUORIX_WIRE_TRANSCRIPT "$SIM" --sides cast --address "10.77.$i.2" \
    --h264 "$OUT/receiver$i.h264" --pcm "$OUT/receiver$i.pcm" "${transcript[@]}" > "$OUT/receiver$i.jsonl" 2> "$OUT/receiver$i.err" &
  PIDS+=($!)
done
for i in $(seq 1 "$RECEIVERS"); do
  lab_wait_receiver "$OUT/receiver$i.jsonl" "$OUT/receiver$i.err" || exit 1
done

# ---- the desktop: a private X server with a moving picture ----------------------------------------
step "private X server with a moving picture"
lab_start_desktop "$LAB" || exit 1

# ---- the sound: a private PulseAudio daemon, the DazaZavaz driver and a tone into it --------------
lab_user_folders "$LAB" || exit 1
SOUND="none"
step "private PulseAudio daemon with the DazaZavaz sink"
if lab_start_sound "$LAB" "$NS_TX" "$DRIVER"; then
  ffmpeg -loglevel error -re -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 \
    -f pulse -device DazaZavaz "demo tone" > "$LAB/tone.log" 2>&1 &
  PIDS+=($!)
  SOUND="a 440 Hz tone"
else
  echo "(no sound: the DazaZavaz driver stand-in or pulseaudio is missing)"
fi

if [ -n "$CAPTURE" ]; then
  command -v tcpdump > /dev/null || { echo "demo-lab.sh: --capture needs tcpdump (scripts/setup.sh installs it)" >&2; exit 1; }
  lab_capture "$NS_TX" "$CAPTURE" "$LAB/tcpdump.log"
fi

# ---- the client casts ---------------------------------------------------------------------------
step "casting the desktop and $SOUND to ${RX_IPS[*]} for $SECONDS_TO_CAST s"
# The client stops its cast after the given time and ends; one that hangs is ended and named.
CLIENT_LIMIT=$((SECONDS_TO_CAST + 30))
# It runs as the user, who must be an ordinary one without capabilities.
client=0
ip netns exec "$NS_TX" "${OU_AS[@]}" "$DEMO" $(printf -- '--receiver %s ' "${RX_IPS[@]}") \
  --seconds "$SECONDS_TO_CAST" 2> "$OUT/client.log" > >(tee "$OUT/client.out") &
CLIENT_PID=$!
lab_check_user_process "$CLIENT_PID" "$DEMO" || { lab_stop "$CLIENT_PID"; echo "the client does not run as an ordinary user" >&2; exit 1; }
for _ in $(seq 1 $((CLIENT_LIMIT * 10))); do lab_alive "$CLIENT_PID" || break; sleep 0.1; done
if lab_alive "$CLIENT_PID"; then
  lab_stop "$CLIENT_PID"
  client=124
else
  wait "$CLIENT_PID" || client=$?
fi
sleep 1

# ---- what the receivers got ----------------------------------------------------------------------
lab_stop "${PIDS[@]:0:$RECEIVERS}"
[ -z "$CAPTURE" ] || lab_capture_end "$NS_TX" "$CAPTURE"
step "what the receivers got"
status=0
if [ "$client" = 124 ]; then
  echo "the client did not end within $CLIENT_LIMIT s; the end of its log:"
  tail -n 20 "$OUT/client.log"
  status=1
fi
for i in $(seq 1 "$RECEIVERS"); do
  echo "receiver $i (10.77.$i.2):"
  grep '"event":"summary"' "$OUT/receiver$i.jsonl" | EXPECT_SOUND=$([ "$SOUND" = none ] && echo 0 || echo 1) python3 -c '
import os
import json, sys
for line in sys.stdin:
    c = json.loads(line)["cast"]
    print("  requests: " + ", ".join("%s %d" % kv for kv in sorted(c["requests"].items())))
    print("  video: %d units (%d configuration blocks, %d key frames, last SPS %s), %d header errors"
          % (c["units"], c["configBlocks"], c["keyFrames"], c["lastSps"] or "none", c["videoHeaderErrors"]))
    print("  sound: %d RTP packets, %d AAC-ELD frames decoded (peak %.2f), %d errors"
          % (c["audioPackets"], c["audioDecodedFrames"], c["audioPeak"], c["audioDecodeErrors"]))
    print("  remote control: %d link(s) accepted" % c["remoteControlAccepted"])
    ok = c["configBlocks"] > 0 and c["keyFrames"] > 0 and c["remoteControlAccepted"] > 0 and "TEARDOWN" in c["requests"]
    ok = ok and (os.environ["EXPECT_SOUND"] == "0" or c["audioDecodedFrames"] > 0)
    sys.exit(0 if ok else 1)
' || { echo "  the receiver did not get the whole cast"; status=1; }
  if [ -s "$OUT/receiver$i.h264" ]; then
    ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 \
      "$OUT/receiver$i.h264" | sed "s/^/  stream: /" || true
    ffmpeg -v error -y -f h264 -i "$OUT/receiver$i.h264" -vf "select=gte(n\,30)" -frames:v 1 "$OUT/receiver$i.png" \
      || ffmpeg -v error -y -f h264 -i "$OUT/receiver$i.h264" -frames:v 1 "$OUT/receiver$i.png" || true
  fi
  if [ -s "$OUT/receiver$i.png" ]; then
    echo "  picture the receiver decoded: $OUT/receiver$i.png"
  else
    echo "  no picture arrived"; status=1
  fi
done
step "done"
echo "logs and streams: $OUT"
exit $status
