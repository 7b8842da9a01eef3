#!/usr/bin/env bash
# What the client says on the wire when a user connects, casts and disconnects, recorded so that two
# builds can be compared: a simulated receiver (quorix-receiver-sim, every side, the moderator's
# master control included) in a network namespace of its own is listed in the whole client's
# window on a private X server; the script presses the receiver's Connect button, "Start
# Casting", "Stop Casting" and "Disconnect" with xdotool, each control found by its accessible name
# on the accessibility bus (scripts/a11y-find.py), while tcpdump records the client's TCP traffic.
# scripts/wire-transcript.py turns the capture into the transcript of the command socket (8121),
# the master control (57395), the RTSP-style control (51040), the media unit headers (51030), the
# direct cast (51060) and the remote control (52020).
#
#   bash scripts/wire-lab.sh [--client BIN] [--seconds 3] [--pcap FILE] [--out DIR] [--compare OLD]
#                            [--report-info] [--share-file] [--sim-transcript FILE] [TRANSCRIPT]
#
# --client is the quorix binary to drive (default: BUILD_DIR's, build/src/app/quorix), so that a
# build of another commit is driven by the same script against the same simulator. --compare says
# port by port whether the transcript is the one in OLD, names the later commits behind the
# differences made on purpose, and fails on any other difference:
#
#   bash scripts/wire-lab.sh --client old/build/src/shell/app/quorix /tmp/old.txt
#   bash scripts/wire-lab.sh --compare /tmp/old.txt /tmp/new.txt
#
# (ctest: WireLab.AConnectCastAndDisconnectSaysWhatTheRecordedTranscriptSays compares with
# tests/app/wire-lab.transcript.)
#
# More roads, which the recorded transcript does not hold: --report-info has the moderator send a
# "reportInfo" two seconds after the session opens (the client answers "replyInfo"); --share-file
# shares a file through the "Share a File" panel before the cast, which the receiver fetches from
# the client's file server (TCP 56000). --sim-transcript FILE (default: $QUORIX_WIRE_TRANSCRIPT)
# has the simulated receiver write what it heard and said on every port, UDP included, to FILE
# (scripts/wire-transcript.sh compares two builds that way).
#
# Needs root for the namespaces, which are joined only by a veth pair to each other: nothing reaches
# the machine's real network. Without root or a tool it skips (77), except under CI (QUORIX_CI=1).
# The logs are kept in the printed folder (--out, or a new one in /tmp when the run fails).
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."
source scripts/lab-lib.sh
lab_client_lab_defaults
SECONDS_TO_CAST=3
PCAP=""
TRANSCRIPT=""
COMPARE=""
REPORT_INFO=""
SHARE_FILE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --client) CLIENT=$(lab_in_caller "$2"); shift 2 ;;
    --seconds) SECONDS_TO_CAST=$2; shift 2 ;;
    --pcap) PCAP=$(lab_in_caller "$2"); shift 2 ;;
    --out) OUT=$(lab_in_caller "$2"); shift 2 ;;
    --compare) COMPARE=$(lab_in_caller "$2"); shift 2 ;;
    --report-info) REPORT_INFO=1; shift ;;
    --share-file) SHARE_FILE=1; shift ;;
    --sim-transcript) SIM_TRANSCRIPT=$(lab_in_caller "$2"); shift 2 ;;
    -*) echo "wire-lab.sh: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$TRANSCRIPT" ] || { echo "wire-lab.sh: one transcript file" >&2; exit 2; }; TRANSCRIPT=$(lab_in_caller "$1"); shift ;;
  esac
done
[ -z "$COMPARE" ] || [ -r "$COMPARE" ] || { echo "wire-lab.sh: cannot read $COMPARE" >&2; exit 2; }
[[ "$SECONDS_TO_CAST" =~ ^[0-9]+$ ]] && [ "$SECONDS_TO_CAST" -ge 1 ] && [ "$SECONDS_TO_CAST" -le 600 ] \
  || { echo "wire-lab.sh: --seconds is a whole number from 1 to 600" >&2; exit 2; }

lab_client_lab_check "$SIM" "$CLIENT" tcpdump

lab_client_lab_begin quorix-wire-lab "the capture and the logs"
PCAP=${PCAP:-$OUT/wire.pcap}
TRANSCRIPT=${TRANSCRIPT:-$OUT/transcript.txt}
TAG=$$
NS_CLIENT="qxwl-client-$TAG"
NS_RECEIVER="qxwl-rx-$TAG"

# ---- the network: the client's namespace and the receiver's, one wired link (eth0) between them --
lab_netns "$NS_CLIENT"; NAMESPACES+=("$NS_CLIENT")
lab_netns "$NS_RECEIVER"; NAMESPACES+=("$NS_RECEIVER")
lab_veth_pair "$NS_CLIENT" "qxw$TAG-c" 10.80.0.1/24 "$NS_RECEIVER" "qxw$TAG-r" 10.80.0.2/24 eth0

# ---- the receiver: every side; a moderator (feature bit 20), no password (bit 6 clear); the
# heartbeat replies' castMode 1 lets the client cast without asking --------------------------------
RECEIVER_NAME="Wire lab receiver"
SIM_ARGS=()
[ -z "$REPORT_INFO" ] || SIM_ARGS+=(--send "2:{\"reportInfo\":\"N\",\"deviceName\":\"$RECEIVER_NAME\",\"rotation\":0}")
[ -z "$SIM_TRANSCRIPT" ] || SIM_ARGS+=(--wire-transcript "$SIM_TRANSCRIPT")
step "simulated receiver at 10.80.0.2"
ip netns exec "$NS_RECEIVER" env -u QUORIX_WIRE_TRANSCRIPT "$SIM" --address 10.80.0.2 --name "$RECEIVER_NAME" --features 00100001 \
  --server-info "{\"name\":\"$RECEIVER_NAME\",\"feature\":\"100001\",\"flavor\":\"\",\"versionFeature\":1,\"tvMirrorCrossNetworkMode\":0}" \
  "${SIM_ARGS[@]}" > "$OUT/receiver.jsonl" 2> "$OUT/receiver.err" &
SIM_PID=$!
PIDS+=($SIM_PID)
lab_wait_receiver "$OUT/receiver.jsonl" "$OUT/receiver.err" || exit 1

step "private X server, window manager, accessibility bus"
lab_start_a11y_desktop "$OUT" "$NS_CLIENT" || exit 1

lab_capture "$NS_CLIENT" "$PCAP" "$OUT/tcpdump.log"

# ---- the user: connect to the listed receiver, cast, stop, disconnect ---------------------------
step "the client: $CLIENT"
lab_start_client "$NS_CLIENT" "$CLIENT" "$OUT" || fail "the client does not run as an ordinary user"
press() { lab_press "$NS_CLIENT" "$@"; }
units() { grep -c '"event":"unit"' "$OUT/receiver.jsonl" || true; }
# Waits up to ten seconds for the last direct-cast heartbeat the receiver got to say STATUS (0 not
# casting, 1 casting): a user who looks at the window for a moment, so that every run says the same
# on the heartbeat links however quickly the buttons are pressed.
heartbeat_says() {
  for _ in $(seq 1 100); do
    grep '"event":"directCastHeartbeat"' "$OUT/receiver.jsonl" | tail -n 1 | grep -q "\"status\":$1" && return 0
    sleep 0.1
  done
  return 1
}

lab_take_client_name "$NS_CLIENT" || fail "the client's name was not taken"
# Older builds laid the receiver list out wider than their first window: widen the window, as a
# user would who does not see the Connect button.
main_window() { xdotool search --all --pid "$CLIENT_PID" --name '^Orvane$' 2> /dev/null | head -n 1; }
window=$(main_window) || true
[ -n "$window" ] || fail "no main window"
xdotool windowsize --sync "$window" 1400 900 2>> "$OUT/xdotool.log" || fail "the main window could not be widened"
step "connect"
lab_connect_listed "$NS_CLIENT" "$RECEIVER_NAME" || fail "no session with the listed receiver"
heartbeat_says 0 || fail "no direct-cast heartbeat reached the receiver"
if [ -n "$REPORT_INFO" ]; then
  step "the moderator's report"
  for _ in $(seq 1 100); do grep -q '"replyInfo"' "$OUT/receiver.jsonl" && break; sleep 0.1; done
  grep -q '"replyInfo"' "$OUT/receiver.jsonl" || fail "the client did not answer the moderator's report"
fi
if [ -n "$SHARE_FILE" ]; then
  step "share a file"
  mkdir -p "$OUT/share"
  chmod 755 "$OUT/share"
  printf 'A file the wire lab shares.\n' > "$OUT/share/wire-lab.txt"
  chmod 644 "$OUT/share/wire-lab.txt"
  press "push button" "$(lab_text ConnectSucceed_FileShareButton)" || fail "no Share a File button"
  panel=""
  for _ in $(seq 1 100); do
    panel=$(xdotool search --all --pid "$CLIENT_PID" --name "^$(lab_text FileShare_PanelTitle)\$" 2> /dev/null | head -n 1) || true
    [ -n "$panel" ] && break
    sleep 0.1
  done
  [ -n "$panel" ] || fail "the file panel did not open"
  lab_raise "$panel" || fail "the file panel could not be brought to the front"
  # The panel's file name field has the focus: the whole path, then Return.
  xdotool type --delay 20 "$OUT/share/wire-lab.txt" 2>> "$OUT/xdotool.log"
  xdotool key Return 2>> "$OUT/xdotool.log"
  fetched() { grep -q '"name":"Openfile"' "$OUT/receiver.jsonl"; }
  for _ in $(seq 1 100); do fetched && break; sleep 0.1; done
  fetched || fail "the file was not announced to the receiver"
  # The receiver fetches it at once; a moment for the fetch to end.
  sleep 2
fi
press "push button" "$(lab_text ConnectSucceed_CastButton)" || fail "no Start Casting button"
step "cast"
lab_find "$NS_CLIENT" "push button" "$(lab_text Cast_StopButton)" 30 > /dev/null || fail "the casting panel did not open"
for _ in $(seq 1 200); do [ "$(units)" -gt 0 ] && break; sleep 0.1; done
[ "$(units)" -gt 0 ] || fail "no picture reached the receiver"
heartbeat_says 1 || fail "the direct-cast heartbeats did not say the client casts"
sleep "$SECONDS_TO_CAST"
step "stop casting"
# The main window went to the task bar as the cast started: bring it back, as a user would.
lab_raise "$window" || fail "the main window could not be brought back"
press "push button" "$(lab_text Cast_StopButton)" || fail "no Stop Casting button"
lab_find "$NS_CLIENT" "push button" "$(lab_text ConnectSucceed_CastButton)" 30 > /dev/null \
  || fail "the session view did not come back after the cast"
heartbeat_says 0 || fail "the direct-cast heartbeats did not say the cast stopped"
step "disconnect"
lab_disconnect "$NS_CLIENT" "$RECEIVER_NAME" || fail "the disconnect did not end the session"
# The session's sockets close a moment after the view goes, and the receiver closes its ends. A
# link still open (in any state but TIME-WAIT) after ten seconds is written as such in the
# transcript.
links() { ip netns exec "$NS_CLIENT" ss -Htn state all exclude listening exclude time-wait 2> /dev/null; }
for _ in $(seq 1 100); do
  [ -z "$(links)" ] && break
  sleep 0.1
done
if [ -n "$(links)" ]; then
  echo "links still open 10 s after the disconnect:"
  links
fi
lab_capture_end "$NS_CLIENT" "$PCAP"
lab_stop "$CLIENT_PID"
if [ -n "$SIM_TRANSCRIPT" ]; then
  # The simulated receiver writes its transcript as it ends.
  lab_end_sim_transcript "$SIM_PID" "$SIM_TRANSCRIPT"
  # The shared file's path names this run's folder.
  sed -i "s|$OUT|<lab folder>|g" "$SIM_TRANSCRIPT"
  echo "wire-lab.sh: the simulated receiver's transcript is in $SIM_TRANSCRIPT"
fi

step "transcript"
python3 scripts/wire-transcript.py "$PCAP" > "$TRANSCRIPT" || fail "the capture could not be read"
echo "wire-lab.sh: the transcript is in $TRANSCRIPT"
if [ -n "$COMPARE" ]; then
  step "compared with $COMPARE"
  python3 scripts/wire-transcript.py --compare "$COMPARE" "$TRANSCRIPT" || fail "the transcript is not the one in $COMPARE"
fi
status=0
