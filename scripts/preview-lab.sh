#!/usr/bin/env bash
# The preview of the receiver's screen seen from outside the client, as a user gets it: a simulated
# receiver (quorix-receiver-sim) in a network namespace of its own, listed in the whole client's
# window (the quorix binary in a second namespace, on a private 1920x1080 X server with a window
# manager and no panel). The script presses the controls with xdotool, each found by its accessible
# name on the accessibility bus (scripts/a11y-find.py), records the client's traffic with tcpdump
# and checks, failing with a message at the first step that goes wrong:
#  1. after the one-second port check the client's own receiver listens on TCP 51040 and 51030 and
#     its RSA key file exists with mode 0600;
#  2. the preview button sends "TVMirrorStart" on the command socket (8121); the preview window,
#     read from the root window's pixels, shows the receiver's four coloured quadrants, each within
#     8 per channel; the client's log has the first-frame line;
#  3. on the preview window a click, a drag, a long press (right button), Return, BackSpace,
#     Delete, typed text, the toolbar's Home and Back and a pen stroke send the receiver their exact
#     command lines on 8121, and the typed text is in no log of the client;
#  4. closing the window sends "TVMirrorStop" and ends the stream; Disconnect ends the session.
# With an option it takes another of the preview's roads instead (below).
#
#   bash scripts/preview-lab.sh [--client BIN] [--out DIR] [--rotation 90] [--snapshots] [--across-networks]
#                               [--sim-transcript FILE]
#   (ctest: PreviewLab.TheWholeClientPreviewsTheReceiversScreenAndSendsItsInput, and one test for
#   each other road below)
#
# --client is the quorix binary to drive (default: BUILD_DIR's, build/src/app/quorix).
# --sim-transcript FILE (default: $QUORIX_WIRE_TRANSCRIPT): the simulated receiver writes what it
#   heard and said on every port to FILE (scripts/wire-transcript.sh).
# --rotation 90 (or 270): the receiver's screen is rotated, and the preview is the portrait window,
#   603x1072 on this screen without a panel.
# --snapshots: the receiver does not stream its screen (feature bit 21 clear): the preview asks for
#   a snapshot every 200 ms (50-byte datagrams to UDP 48689, seen in the capture) and shows the
#   receiver's JPEG pictures; nothing goes on 8121 to start or stop it; clicks and the toolbar do
#   nothing there, while keys and typed text still reach the receiver.
# --across-networks: the receiver is on another subnet behind a router namespace, reached by its
#   typed address, and says it streams across networks ("tvMirrorCrossNetworkMode" 1 in its server
#   information): the preview sends "TVMirrorStartV2" and pulls the screen from the receiver's TCP
#   51035, which closing the window ends.
# Needs root for the namespaces, which are joined only by a veth pair to each other: nothing reaches
# the machine's real network. Without root or a tool it skips (77), except under CI (QUORIX_CI=1).
# The capture, the grabs and the logs are kept in the printed folder (--out, or a new one in /tmp
# when the run fails).
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."
source scripts/lab-lib.sh
lab_client_lab_defaults
ROTATION=0
SNAPSHOTS=""
ACROSS=""
while [ $# -gt 0 ]; do
  case "$1" in
    --client) CLIENT=$(lab_in_caller "$2"); shift 2 ;;
    --out) OUT=$(lab_in_caller "$2"); shift 2 ;;
    --rotation) ROTATION=$2; shift 2 ;;
    --snapshots) SNAPSHOTS=1; shift ;;
    --across-networks) ACROSS=1; shift ;;
    --sim-transcript) SIM_TRANSCRIPT=$(lab_in_caller "$2"); shift 2 ;;
    *) echo "preview-lab.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$ROTATION" in 0|90|180|270) ;; *) echo "preview-lab.sh: --rotation is 0, 90, 180 or 270" >&2; exit 2 ;; esac

lab_client_lab_check "$SIM" "$CLIENT" tcpdump ffmpeg ss

lab_client_lab_begin quorix-preview-lab "the capture, the grabs and the logs"
PCAP="$OUT/wire.pcap"
TAG=$$
NS_CLIENT="qxpv-client-$TAG"
NS_RECEIVER="qxpv-rx-$TAG"

# ---- the network: the client's namespace and the receiver's, one wired link (eth0) between them;
# across networks each on a subnet of its own (10.79.1.0/24, 10.79.2.0/24) behind a router ---------
lab_netns "$NS_CLIENT"; NAMESPACES+=("$NS_CLIENT")
lab_netns "$NS_RECEIVER"; NAMESPACES+=("$NS_RECEIVER")
if [ -n "$ACROSS" ]; then
  NS_ROUTER="qxpv-router-$TAG"
  lab_netns "$NS_ROUTER"; NAMESPACES+=("$NS_ROUTER")
  ip netns exec "$NS_ROUTER" sysctl -qw net.ipv4.ip_forward=1
  # A host's end of the link to the router: eth0 with ADDRESS, the router at GATEWAY.
  behind_router() {
    local ns=$1 link=$2 address=$3 gateway=$4 side=$5
    ip link add "$link" netns "$ns" type veth peer name "$side" netns "$NS_ROUTER" || return 1
    ip -n "$ns" link set "$link" name eth0 && ip -n "$ns" addr add "$address" brd + dev eth0 && ip -n "$ns" link set eth0 up \
      && ip -n "$ns" route add default via "$gateway" \
      && ip -n "$NS_ROUTER" addr add "$gateway/24" dev "$side" && ip -n "$NS_ROUTER" link set "$side" up
  }
  behind_router "$NS_CLIENT" "qxp$TAG-c" 10.79.1.2/24 10.79.1.1 "qxp$TAG-rc" || fail "the client's subnet could not be made"
  behind_router "$NS_RECEIVER" "qxp$TAG-r" 10.79.2.2/24 10.79.2.1 "qxp$TAG-rr" || fail "the receiver's subnet could not be made"
  RECEIVER_IP=10.79.2.2
else
  lab_veth_pair "$NS_CLIENT" "qxp$TAG-c" 10.79.0.1/24 "$NS_RECEIVER" "qxp$TAG-r" 10.79.0.2/24 eth0
  RECEIVER_IP=10.79.0.2
fi

# ---- the receiver: a moderator (feature bit 20) whose heartbeat replies allow the preview
# (mirrorMode 1), a screen that can be streamed (bit 21) unless it is previewed from snapshots, no
# password (bit 6 clear) -------------------------------------------------------------------------
RECEIVER_NAME="Preview lab receiver"
FEATURES=${SNAPSHOTS:+100001}
FEATURES=${FEATURES:-300001}
step "simulated receiver at $RECEIVER_IP, features $FEATURES, rotated $ROTATION${ACROSS:+, streaming across networks}"
ip netns exec "$NS_RECEIVER" env -u QUORIX_WIRE_TRANSCRIPT "$SIM" --address "$RECEIVER_IP" --name "$RECEIVER_NAME" \
  --features "00$FEATURES" --rotation "$ROTATION" \
  --server-info "{\"name\":\"$RECEIVER_NAME\",\"feature\":\"$FEATURES\",\"flavor\":\"\",\"versionFeature\":1,\"tvMirrorCrossNetworkMode\":${ACROSS:-0}}" \
  ${SIM_TRANSCRIPT:+--wire-transcript "$SIM_TRANSCRIPT"} > "$OUT/receiver.jsonl" 2> "$OUT/receiver.err" &
SIM_PID=$!
PIDS+=($SIM_PID)
lab_wait_receiver "$OUT/receiver.jsonl" "$OUT/receiver.err" || exit 1

step "private X server, window manager, accessibility bus"
lab_start_a11y_desktop "$OUT" "$NS_CLIENT" 1920x1080x24 || exit 1
LOGS="$XDG_STATE_HOME/Quorix/Logs"
KEY="$XDG_CONFIG_HOME/Quorix/airplay-receiver-key.pem"

lab_capture "$NS_CLIENT" "$PCAP" "$OUT/tcpdump.log" "tcp or udp port 48689"

step "the client: $CLIENT"
lab_start_client "$NS_CLIENT" "$CLIENT" "$OUT" || fail "the client does not run as an ordinary user"
press() { lab_press "$NS_CLIENT" "$@"; }

# Whether the client's log files hold a line with TEXT (a fixed string); waits up to SECONDS
# (default 0) for it.
logged() {
  local text=$1 tenths=$((${2:-0} * 10))
  for _ in $(seq 0 "$tenths"); do
    grep -qsF -- "$text" "$LOGS"/*.log && return 0
    [ "$tenths" = 0 ] || sleep 0.1
  done
  return 1
}

# What the client has written on the command socket (8121) so far, every connection in turn, into
# FILE (default $OUT/sent.bin); prints its length.
SENT="$OUT/sent.bin"
sent_now() {
  /usr/bin/python3 scripts/wire-transcript.py --sent 8121 "$PCAP" > "$SENT" 2> /dev/null || : > "$SENT"
  stat -c %s "$SENT"
}
# Waits up to ten seconds for the bytes the client writes on 8121 after offset MARK to be WANT
# exactly (C escapes, as printf takes them), or, with "--has", to hold it. Prints them as read.
sent_since() {
  local how=exact
  [ "$1" = --has ] && { how=has; shift; }
  local mark=$1 want=$2
  for _ in $(seq 1 100); do
    sent_now > /dev/null
    /usr/bin/python3 - "$SENT" "$mark" "$want" "$how" <<'PY' && return 0
import sys
path, mark, want, how = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
got = open(path, "rb").read()[mark:]
want = want.encode("latin-1").decode("unicode_escape").encode("utf-8")
sys.exit(0 if (got == want if how == "exact" else want in got) else 1)
PY
    sleep 0.1
  done
  echo "  the client wrote on 8121: $(sent_now > /dev/null; tail -c +$((mark + 1)) "$SENT" | od -An -c | tr -s ' \n' ' ')" >&2
  return 1
}

# ---- 1. connect; the client's receiver and its key ----------------------------------------------
lab_take_client_name "$NS_CLIENT" || fail "the client's name was not taken"
step "connect to \"$RECEIVER_NAME\""
if [ -n "$ACROSS" ]; then
  # Another subnet's receiver is not listed: its address is typed.
  press "text" "$(lab_text SearchDevice_IPOrPinEdit)" || fail "no address field"
  xdotool type --delay 30 "$RECEIVER_IP"
  press "push button" "$(lab_text SearchDevice_ConnectButton)" || fail "no Connect button beside the address"
  lab_find "$NS_CLIENT" "push button" "$(lab_text ConnectSucceed_CastButton)" 30 > /dev/null || fail "the session view did not open"
else
  lab_connect_listed "$NS_CLIENT" "$RECEIVER_NAME" || fail "no session with the listed receiver"
fi
for port in 51040 51030; do
  logged "$port is current process listened" 10 \
    || fail "the one-second port check did not find the client's receiver listening on $port (see $LOGS)"
  [ -n "$(ip netns exec "$NS_CLIENT" ss -Hltn "sport = :$port")" ] || fail "nothing listens on TCP $port in the client's namespace"
done
[ -f "$KEY" ] || fail "no receiver key at $KEY"
[ "$(stat -c %a "$KEY")" = 600 ] || fail "the receiver key $KEY has mode $(stat -c %a "$KEY"), not 600"
step "the client's receiver listens on TCP 51040 and 51030; its key $KEY has mode 0600"

# ---- 2. the preview: the start command, the picture, the first-frame line ------------------------
mark=$(sent_now)
step "press \"$(lab_text ConnectSucceed_IfpButton)\""
press "push button" "$(lab_text ConnectSucceed_IfpButton)" || fail "no preview button in the session view"
START=TVMirrorStart${ACROSS:+V2}
[ -n "$SNAPSHOTS" ] || sent_since "$mark" "$START\\r\\n0\\r\\n\\r\\n" || fail "the receiver did not get exactly \"$START\" on 8121"
read -r cx cy cw ch < <(lab_find "$NS_CLIENT" "filler" "$(lab_text Preview_ContentView)" 20) \
  || fail "the preview window did not open"
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name "^$(lab_text Preview_WindowTitle)\$" 2> /dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"$(lab_text Preview_WindowTitle)\""
if [ "$ROTATION" = 90 ] || [ "$ROTATION" = 270 ]; then
  # 1080 rounded down to a multiple of 16, less the panel's height (none), and 9/16 of that wide.
  size=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: *//p')
  [ "$size" = 603x1072 ] || fail "the portrait preview window is $size, not 603x1072"
  step "the portrait preview window is 603x1072"
fi
step "the preview window's picture: ${cw}x${ch} at $cx,$cy"
# The portrait window, as tall as the screen, leaves the bottom of its picture below the screen's
# edge by the height of its title bar: what shows of it is grabbed.
gh=$((ch < 1080 - cy ? ch : 1080 - cy))
[ "$cx" -ge 0 ] && [ "$cy" -ge 0 ] && [ $((cx + cw)) -le 1920 ] && [ "$gh" -gt $((ch * 3 / 4 + 8)) ] \
  || fail "too little of the preview's picture (${cw}x${ch} at $cx,$cy) is on the 1920x1080 screen"

# Checks a grab: raw RGB of the picture's W by H (its top rows at least), the expected colours
# "{r, g, b}, ..." (top left, top right, bottom left, bottom right). Each quadrant's 9 by 9 pixels
# around its centre must be within 8 per channel of its colour.
read -r -d '' CHECK <<'PY' || true
import re, sys
path, w, h, colours = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = open(path, "rb").read()
want = [tuple(map(int, t)) for t in re.findall(r"\{(\d+), *(\d+), *(\d+)\}", colours)]
ok = len(want) == 4 and len(data) % (w * 3) == 0
for q, (fx, fy) in enumerate([(0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)]):
    px, py = int(fx * w), int(fy * h)
    worst, at = None, None
    for y in range(py - 4, py + 5):
        for x in range(px - 4, px + 5):
            i = (y * w + x) * 3
            got = tuple(data[i:i + 3]) if len(data) >= i + 3 else (-999, -999, -999)
            off = max(abs(a - b) for a, b in zip(got, want[q])) if q < len(want) else 999
            if worst is None or off > worst:
                worst, at = off, got
    good = worst is not None and worst <= 8
    print(f"quadrant {q} around {px},{py}: worst {at}, sent {want[q] if q < len(want) else None}: {'ok' if good else 'WRONG'}")
    ok = ok and good
sys.exit(0 if ok else 1)
PY
# The pattern's colours, from the simulator's own source.
quadrants=$(sed -n 's/.*kQuadrants{{\(.*\)}};.*/\1/p' tools/receiver-sim/preview/SimPatternEncoder.h)
checked=1
for _ in $(seq 1 50); do
  lab_grab "$cx" "$cy" "$cw" "$gh" "$OUT/preview.rgb" || fail "the screen could not be grabbed"
  checked=0
  /usr/bin/python3 -c "$CHECK" "$OUT/preview.rgb" "$cw" "$ch" "$quadrants" > "$OUT/check.txt" 2>&1 || checked=$?
  [ "$checked" = 0 ] && break
  sleep 0.2 # the first pictures are still on their way
done
sed 's/^/  /' "$OUT/check.txt"
ffmpeg -loglevel error -y -f rawvideo -pix_fmt rgb24 -video_size "${cw}x${gh}" -i "$OUT/preview.rgb" "$OUT/preview.png" || true
[ "$checked" = 0 ] || fail "the preview window does not show the receiver's quadrants (grab: $OUT/preview.png)"

# The snapshot requests the client sent to the receiver so far: one arrival time a line.
requests() {
  tcpdump -nn -tt -r "$PCAP" "udp and dst host $RECEIVER_IP and dst port 48689 and udp[4:2] = 58 and udp[28:4] = 0x67657453" \
    2> /dev/null | cut -d' ' -f1
}
if [ -n "$SNAPSHOTS" ]; then
  [ "$(sent_now)" = "$mark" ] || fail "the snapshot preview wrote on 8121: $(tail -c +$((mark + 1)) "$SENT" | od -An -c | tr -s ' \n' ' ')"
  sleep 2
  requests > "$OUT/requests.txt"
  # Since the window opened, at least ten requests 200 ms apart (a loaded machine may stretch a gap).
  /usr/bin/python3 - "$OUT/requests.txt" <<'PY' || fail "the client did not ask for a snapshot every 200 ms"
import sys
times = [float(t) for t in open(sys.argv[1]).read().split()]
gaps = sorted((b - a) * 1000 for a, b in zip(times, times[1:]))
if len(times) < 10:
    print("  only %d snapshot requests" % len(times))
    sys.exit(1)
median = gaps[len(gaps) // 2]
print("  %d snapshot requests of 50 bytes, gaps: median %.0f ms, shortest %.0f ms" % (len(times), median, gaps[0]))
sys.exit(0 if 190 <= median <= 260 and gaps[0] >= 150 else 1)
PY
  step "the receiver's quadrants show; no command went on 8121; the snapshots are asked for every 200 ms"
else
  logged "<--preview here receiver a first frame len = " || fail "the client's log has no first-frame line"
  step "the receiver's quadrants show; the first-frame line is in the log"
fi
# The client's connections to the receiver's TCP 51035 so far: with FLAGS "syn" the ones it
# opened, with "fin" the ones it ended (FIN or RST).
pulls() {
  local flags="tcp-syn"
  [ "$1" = fin ] && flags="tcp-fin|tcp-rst"
  tcpdump -nn -r "$PCAP" "tcp and dst host $RECEIVER_IP and dst port 51035 and tcp[tcpflags] & ($flags) != 0" 2> /dev/null \
    | awk '{ print $3 }' | sort -u | wc -l
}
if [ -n "$ACROSS" ]; then
  [ "$(pulls syn)" -ge 1 ] || fail "the client did not pull the screen from the receiver's TCP 51035"
  grep -q '"event":"mirrorStream"' "$OUT/receiver.jsonl" && fail "the receiver was asked to stream into the client's own receiver"
  step "the screen came from the receiver's TCP 51035"
fi

# ---- 3. input on the preview window -------------------------------------------------------------
# Mouse input counts only once the first-frame watchdog has seen the stream (its first tick, 4 s
# after the window opened); in snapshot mode it never counts.
[ -n "$SNAPSHOTS" ] || logged "detectFirstFrameResult status : 0," 15 || fail "the first-frame watchdog did not report the stream"
lab_raise "$window" || fail "the preview window could not be brought to the front"
# The receiver's point of the window's pixel DX DY: the picture's 1280 x 720, origin top left.
point() { echo "{$(($1 * 1280 / cw)),$(($2 * 720 / ch))}"; }
at() { xdotool mousemove --sync $((cx + $1)) $((cy + $2)); }

if [ -n "$SNAPSHOTS" ]; then
  step "click and toolbar, which do nothing on snapshots"
  mark=$(sent_now)
  at $((cw / 2)) $((ch / 2))
  xdotool click 1 click 3
  press "push button" "$(lab_text Home)" 5 || fail "no Home button on the preview's toolbar"
  sleep 1
  [ "$(sent_now)" = "$mark" ] || fail "a click or the toolbar wrote on 8121 in snapshot mode: $(tail -c +$((mark + 1)) "$SENT" | od -An -c | tr -s ' \n' ' ')"
  lab_raise "$window" || fail "the preview window could not be brought to the front"
else
  step "click"
  mark=$(sent_now)
  at $((cw / 2)) $((ch / 2))
  xdotool click 1
  p=$(point $((cw / 2)) $((ch / 2)))
  sent_since "$mark" "MIRRORTOUCHEVENT\\r\\n0\\r\\n$p\\r\\nMIRRORTOUCHEVENT\\r\\n1\\r\\n$p\\r\\n" \
    || fail "a click did not send the touch down and up lines at $p"

  step "drag"
  mark=$(sent_now)
  at $((cw / 4)) $((ch / 4))
  xdotool mousedown 1
  for i in 1 2 3 4 5 6 7 8; do
    at $((cw / 4 + i * cw / 16)) $((ch / 4 + i * ch / 32))
    sleep 0.05 # moves closer than 15 ms apart are not sent
  done
  xdotool mouseup 1
  start=$(point $((cw / 4)) $((ch / 4)))
  end=$(point $((cw / 4 + 8 * cw / 16)) $((ch / 4 + 8 * ch / 32)))
  sent_since --has "$mark" "MIRRORTOUCHEVENT\\r\\n1\\r\\n$end\\r\\n" || fail "the drag did not end with the up line at $end"
  /usr/bin/python3 - "$SENT" "$mark" "$start" "$end" <<'PY' || fail "the drag did not send its down, moves and up lines"
import re, sys
got = open(sys.argv[1], "rb").read()[int(sys.argv[2]):].decode()
lines = re.findall(r"MIRRORTOUCHEVENT\r\n(\d)\r\n(\{-?\d+,-?\d+\})\r\n", got)
whole = "".join("MIRRORTOUCHEVENT\r\n%s\r\n%s\r\n" % l for l in lines) == got
actions = [a for a, _ in lines]
print("  %d lines: %s" % (len(lines), " ".join(a + p for a, p in lines)))
ok = (whole and actions[0] == "0" and lines[0][1] == sys.argv[3] and actions[-1] == "1" and lines[-1][1] == sys.argv[4]
      and len(actions) >= 4 and set(actions[1:-1]) == {"2"})
sys.exit(0 if ok else 1)
PY

  step "long press (right button)"
  mark=$(sent_now)
  at $((3 * cw / 4)) $((3 * ch / 4))
  xdotool click 3
  p=$(point $((3 * cw / 4)) $((3 * ch / 4)))
  sent_since "$mark" "SWICHEVENT\\r\\n1\\r\\n\\r\\nTOUCHLOGNPRESS\\r\\n$p\\r\\n" || fail "a right click did not send the long-press lines at $p"
fi

# Keys go to the hidden keyboard field of the focused preview window.
for k in "Return 66" "BackSpace 67" "Delete 112"; do
  read -r key code <<< "$k"
  step "key $key"
  mark=$(sent_now)
  xdotool key "$key"
  sent_since "$mark" "KEYEVENT\\r\\n$code\\r\\n\\r\\n" || fail "$key did not send KEYEVENT $code"
done

TYPED="zebra42"
step "typed text \"$TYPED\""
mark=$(sent_now)
xdotool type --delay 60 "$TYPED"
want=""
for ((i = 0; i < ${#TYPED}; i++)); do want+="CONTENT\\r\\n1\\r\\n1 ${TYPED:i:1}\\r\\n\\r\\n"; done
sent_since "$mark" "$want" || fail "the typed text did not go out one CONTENT command a character"

if [ -z "$SNAPSHOTS" ]; then
  for b in "Home 3" "Back 4"; do
    read -r button code <<< "$b"
    step "toolbar $button"
    mark=$(sent_now)
    press "push button" "$(lab_text "$button")" 5 || fail "no $button button on the preview's toolbar"
    sent_since "$mark" "KEYEVENT\\r\\n$code\\r\\n\\r\\n" || fail "the toolbar's $button did not send KEYEVENT $code"
  done

  step "pen stroke"
  mark=$(sent_now)
  press "check box" "$(lab_text Preview_Pen)" 5 || fail "no Pen button on the preview's toolbar"
  sent_since "$mark" 'DRAW\r\n1\r\n\r\n' || fail "the Pen button did not send DRAW 1"
  lab_find "$NS_CLIENT" "filler" "$(lab_text Preview_AnnotationView)" 5 > /dev/null || fail "the pen's drawing view did not show"
  mark=$(sent_now)
  at $((cw / 2)) $((ch / 2))
  xdotool mousedown 1
  for i in 1 2 3 4; do at $((cw / 2 + i * 20)) $((ch / 2)); sleep 0.05; done
  xdotool mouseup 1
  # The drawing view maps in floating point: the points are checked to the pixel.
  sent_since --has "$mark" 'PAINT_MSG\r\n1 ' || fail "the pen stroke did not end with PAINT_MSG 1"
  /usr/bin/python3 - "$SENT" "$mark" "$cw" "$ch" <<'PY' || fail "the pen stroke did not send PEN_STYLE and its PAINT_MSG lines"
import re, sys
got = open(sys.argv[1], "rb").read()[int(sys.argv[2]):].decode()
w, h = int(sys.argv[3]), int(sys.argv[4])
style = "PEN_STYLE\r\n-65536\r\n3\r\n\r\n"
paints = re.findall(r"PAINT_MSG\r\n(\d) (-?\d+\.\d{6}) (-?\d+\.\d{6})\r\n\r\n", got)
whole = style + "".join("PAINT_MSG\r\n%s %s %s\r\n\r\n" % p for p in paints) == got
print("  %s%d PAINT_MSG lines: %s" % ("PEN_STYLE -65536 3, " if got.startswith(style) else "", len(paints),
                                       " ".join("%s(%s,%s)" % p for p in paints)))
near = lambda p, x, y: abs(float(p[1]) - x * 1280 / w) < 1280 / w + 0.01 and abs(float(p[2]) - y * 720 / h) < 720 / h + 0.01
ok = (whole and len(paints) >= 3 and paints[0][0] == "0" and paints[-1][0] == "1"
      and {p[0] for p in paints[1:-1]} == {"2"} and near(paints[0], w // 2, h // 2) and near(paints[-1], w // 2 + 80, h // 2))
sys.exit(0 if ok else 1)
PY
  mark=$(sent_now)
  press "check box" "$(lab_text Preview_Pen)" 5 || fail "no Pen button to end the drawing"
  sent_since "$mark" 'DRAW\r\n0\r\n\r\n' || fail "the Pen button did not send DRAW 0"
fi

grep -rqsF -- "$TYPED" "$LOGS" "$OUT/client.out" "$OUT/client.err" && fail "the typed text \"$TYPED\" is in the client's log"
step "no log of the client holds the typed text"

# ---- 4. close the preview, disconnect -----------------------------------------------------------
step "close the preview window"
mark=$(sent_now)
lab_raise "$window" || fail "the preview window could not be brought to the front"
xdotool key alt+F4 # the window manager's Close
[ -n "$SNAPSHOTS" ] || sent_since "$mark" 'TVMirrorStop\r\n0\r\n\r\n' || fail "closing the preview did not send \"TVMirrorStop\""
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name "^$(lab_text Preview_WindowTitle)\$" > /dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name "^$(lab_text Preview_WindowTitle)\$" > /dev/null 2>&1 && fail "the preview window did not close"
if [ -n "$SNAPSHOTS" ]; then
  # The loader ends with the window: a request may still be on its way, then none.
  sleep 0.5
  before=$(requests | wc -l)
  sleep 1
  [ "$(requests | wc -l)" = "$before" ] || fail "the client still asks for snapshots after the preview closed"
  [ "$(sent_now)" = "$mark" ] || fail "closing the snapshot preview wrote on 8121"
else
  for _ in $(seq 1 100); do grep -q '"event":"mirrorStreamStopped"' "$OUT/receiver.jsonl" && break; sleep 0.1; done
  grep -q '"event":"mirrorStreamStopped"' "$OUT/receiver.jsonl" || fail "the receiver did not stop streaming"
fi
if [ -n "$ACROSS" ]; then
  for _ in $(seq 1 100); do [ "$(pulls fin)" -ge "$(pulls syn)" ] && break; sleep 0.1; done
  [ "$(pulls fin)" -ge "$(pulls syn)" ] || fail "the client did not end its pull from the receiver's TCP 51035"
fi

step "disconnect"
main=$(xdotool search --all --pid "$CLIENT_PID" --name '^Orvane$' 2> /dev/null | head -n 1) || true
[ -n "$main" ] && { lab_raise "$main" || fail "the main window could not be brought to the front"; }
if [ -n "$ACROSS" ]; then
  press "push button" "$(lab_text ConnectSucceed_DisconnectLabel)" || fail "no Disconnect button"
  lab_find "$NS_CLIENT" "text" "$(lab_text SearchDevice_IPOrPinEdit)" 30 > /dev/null \
    || fail "the search page did not come back after the disconnect"
else
  lab_disconnect "$NS_CLIENT" "$RECEIVER_NAME" || fail "the disconnect did not end the session"
fi
lab_capture_end "$NS_CLIENT" "$PCAP"
lab_stop "$CLIENT_PID"
python3 scripts/wire-transcript.py "$PCAP" > "$OUT/transcript.txt" || true
if [ -n "$SIM_TRANSCRIPT" ]; then
  # The simulated receiver writes its transcript as it ends.
  lab_end_sim_transcript "$SIM_PID" "$SIM_TRANSCRIPT"
  echo "preview-lab.sh: the simulated receiver's transcript is in $SIM_TRANSCRIPT"
fi
status=0
step "done"
