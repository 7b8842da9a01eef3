#!/usr/bin/env bash
# The preview of the receiver's screen seen from outside the client, as a user gets it: a simulated
# receiver (quorix-receiver-sim) in a network namespace of its own streams its four coloured
# quadrants; the whole client (the quorix binary) runs in a second namespace on a private X server
# with a window manager; the script types the receiver's address and presses Connect and then the
# preview button with xdotool, each control found by its accessible name on the accessibility bus
# (scripts/a11y-find.py), grabs the preview window with xwd and checks that the centre of each
# quadrant of its picture is within 8 per channel of the colour the receiver sent.
#
#   bash scripts/preview-lab.sh [BUILD_DIR]   (ctest: PreviewLab.TheReceiversQuadrantsShowInTheGrabbedPreviewWindow)
#
# Needs root for the namespaces, which are joined only by a veth pair to each other: nothing reaches
# the machine's real network. Without root or a tool it skips (77), except under CI (QUORIX_CI=1).
# The grab, the receiver's log and the client's are kept in the printed folder when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-${BUILD_DIR:-build}}
SIM="$BUILD_DIR/tools/receiver-sim/app/quorix-receiver-sim"
CLIENT="$BUILD_DIR/src/app/quorix"

source scripts/lab-lib.sh
[ "$(id -u)" = 0 ] || lab_skip "needs root for its network namespaces"
for tool in xwd xwininfo ffmpeg ffprobe; do
  command -v "$tool" > /dev/null || lab_skip "$tool is missing (scripts/setup.sh installs it)"
done
missing=$(lab_a11y_missing) && lab_skip "$missing is missing (scripts/setup.sh installs it)"
for bin in "$SIM" "$CLIENT"; do
  [ -x "$bin" ] || { echo "preview-lab.sh: $bin is not built" >&2; exit 1; }
done

OUT=$(mktemp -d /tmp/quorix-preview-lab.XXXXXX)
TAG=$$
NS_CLIENT="qxpv-client-$TAG"
NS_RECEIVER="qxpv-rx-$TAG"
PIDS=()
NAMESPACES=()
status=1

cleanup() {
  lab_end_namespaces
  if [ "$status" = 0 ]; then
    rm -rf "$OUT"
  else
    echo "preview-lab.sh: the grab and the logs are in $OUT" >&2
  fi
}
trap cleanup EXIT

fail() {
  echo "preview-lab.sh: $*" >&2
  # The screen as it is (xwd -root pieces it together window by window and shows a window lying
  # wholly over another one of the same colormap, as every Qt dialog over the main window, black).
  ffmpeg -loglevel error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$OUT/screen.png" 2> /dev/null || true
  exit 1
}

# ---- the network: the client's namespace and the receiver's, one veth pair between them ----------
lab_netns "$NS_CLIENT"; NAMESPACES+=("$NS_CLIENT")
lab_netns "$NS_RECEIVER"; NAMESPACES+=("$NS_RECEIVER")
lab_veth_pair "$NS_CLIENT" "qxp$TAG-c" 10.79.0.1/24 "$NS_RECEIVER" "qxp$TAG-r" 10.79.0.2/24 eth0

# ---- the receiver: its screen can be streamed (feature bit 21), no password (bit 6 clear) --------
ip netns exec "$NS_RECEIVER" "$SIM" --address 10.79.0.2 --name "Preview receiver" --features 00200001 \
  --server-info '{"name":"Preview receiver","feature":"200001","flavor":"","versionFeature":1,"tvMirrorCrossNetworkMode":0}' \
  > "$OUT/receiver.jsonl" 2> "$OUT/receiver.err" &
PIDS+=($!)
lab_wait_receiver "$OUT/receiver.jsonl" "$OUT/receiver.err" || exit 1

# ---- the desktop: X server, window manager, session bus and accessibility bus ------------------
lab_start_a11y_desktop "$OUT" "$NS_CLIENT" || exit 1

# ---- the client, with its controls on the accessibility bus -------------------------------------
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ip netns exec "$NS_CLIENT" "$CLIENT" > "$OUT/client.out" 2> "$OUT/client.err" &
PIDS+=($!)

press() { lab_press "$NS_CLIENT" "$@"; }

# A first start asks for the computer's name (a default is filled in): take it.
if lab_find "$NS_CLIENT" "text" "$(lab_text ModifyDeviceName_TipTittle)" 15 > /dev/null 2>&1; then
  press "push button" "$(lab_text ConfirmButton)" || fail "the client name window has no OK button"
fi
press "text" "$(lab_text SearchDevice_IPOrPinEdit)" || fail "no address field"
xdotool type --delay 30 10.79.0.2
press "push button" "$(lab_text SearchDevice_ConnectButton)" || fail "no Connect button beside the address"
press "push button" "$(lab_text ConnectSucceed_IfpButton)" 30 || fail "the session view with the preview button did not open"

# ---- the preview window: wait for its picture, grab it, check the quadrants ----------------------
read -r cx cy cw ch < <(lab_find "$NS_CLIENT" "filler" "$(lab_text Preview_ContentView)" 20) \
  || fail "the preview window did not open"
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name "^$(lab_text Preview_WindowTitle)\$" 2> /dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"$(lab_text Preview_WindowTitle)\""
wx=$(xwininfo -id "$window" | sed -n 's/^ *Absolute upper-left X: *//p')
wy=$(xwininfo -id "$window" | sed -n 's/^ *Absolute upper-left Y: *//p')
grep -q '"event":"mirrorStream".*"ok":true' "$OUT/receiver.jsonl" || fail "the receiver was not asked to stream its screen"

# Checks the grab: RGB24 FILE of WxH, the picture at X Y of W H within it, the expected colours as
# "{r, g, b}, {r, g, b}, ..." (top left, top right, bottom left, bottom right).
read -r -d '' CHECK <<'PY' || true
import re, sys
path, size, x, y, w, h, colours = sys.argv[1:]
width, height = map(int, size.split("x"))
x, y, w, h = map(int, (x, y, w, h))
data = open(path, "rb").read()
want = [tuple(map(int, t)) for t in re.findall(r"\{(\d+), *(\d+), *(\d+)\}", colours)]
ok = len(want) == 4 and len(data) == width * height * 3
for q, (fx, fy) in enumerate([(0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)]):
    px, py = x + int(fx * w), y + int(fy * h)
    i = (py * width + px) * 3
    got = tuple(data[i:i + 3]) if 0 <= px < width and 0 <= py < height else None
    good = got is not None and q < len(want) and all(abs(a - b) <= 8 for a, b in zip(got, want[q]))
    print(f"quadrant {q} at {px},{py}: {got}, sent {want[q] if q < len(want) else None}: {'ok' if good else 'WRONG'}")
    ok = ok and good
sys.exit(0 if ok else 1)
PY

# The pattern's colours, from the simulator's own source.
quadrants=$(sed -n 's/.*kQuadrants{{\(.*\)}};.*/\1/p' tools/receiver-sim/preview/SimPatternEncoder.h)
checked=1
for _ in $(seq 1 50); do
  xwd -id "$window" -silent > "$OUT/preview.xwd" || fail "xwd could not grab the preview window"
  ffmpeg -loglevel error -y -i "$OUT/preview.xwd" "$OUT/preview.png"
  ffmpeg -loglevel error -y -i "$OUT/preview.xwd" -f rawvideo -pix_fmt rgb24 "$OUT/preview.rgb"
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$OUT/preview.xwd")
  checked=0
  /usr/bin/python3 -c "$CHECK" "$OUT/preview.rgb" "$size" $((cx - wx)) $((cy - wy)) "$cw" "$ch" "$quadrants" \
    > "$OUT/check.txt" 2>&1 || checked=$?
  [ "$checked" = 0 ] && break
  sleep 0.2 # the first pictures are still on their way
done
cat "$OUT/check.txt"
[ "$checked" = 0 ] || fail "the preview window does not show the receiver's quadrants"
status=0
echo "preview-lab.sh: the preview window shows the receiver's four quadrants"
