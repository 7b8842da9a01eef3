# Pieces the lab scripts share (scripts/demo-lab.sh, scripts/demo-receiver.sh, scripts/preview-lab.sh,
# scripts/wire-lab.sh, bench/cast_cycles/run.sh). Source it and set `PIDS=()` (lab_client_lab_begin
# does): every child started here is appended to PIDS for the script's own clean-up. Root sets up
# the namespaces and the lab; the client, and what it talks to as its user (session bus,
# accessibility bus, sound server), run as an ordinary user without capabilities: lab_user picks it
# (tests/support/ordinary-user.sh), every lab before it starts them.

source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/ordinary-user.sh"

# Picks the lab's ordinary user: with "desktop", the desktop's user (the one who called sudo or pkexec,
# else quorix-demo); otherwise the tests' own user, quorix-test. Each PROGRAM given must be within its
# reach.
lab_user() {
  local kind=$1
  shift
  if [ "$kind" = desktop ]; then ou_pick_desktop_user || return 1; else ou_pick_test_user || return 1; fi
  ou_check_reachable "$@"
}

# Starts the whole client (the quorix binary CLIENT) in namespace NS as the lab's user, its output in
# DIR/client.out and DIR/client.err, and its controls on the accessibility bus; sets CLIENT_PID.
# Fails unless it runs as a user other than root without capabilities once started.
lab_start_client() {
  local ns=$1 client=$2 dir=$3
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ip netns exec "$ns" "${OU_AS[@]}" "$client" > "$dir/client.out" 2> "$dir/client.err" &
  CLIENT_PID=$!
  PIDS+=($CLIENT_PID)
  lab_check_user_process "$CLIENT_PID" "$client"
}

# Waits until process PID runs PROGRAM (the start's own tools, ip and setpriv, have exec'd it), then
# fails unless it runs as a user other than root with no effective capabilities.
lab_check_user_process() {
  local pid=$1 program
  program=$(readlink -f -- "$2")
  for _ in $(seq 1 100); do
    [ "$(readlink "/proc/$pid/exe" 2> /dev/null)" = "$program" ] && break
    lab_alive "$pid" || break
    sleep 0.05
  done
  ou_check_process "$pid"
}

# Gives up on a lab that cannot run here: 77, ctest's skip, except under CI (QUORIX_CI=1), where
# every facility is provided and a skip is a fault.
lab_skip() {
  echo "$(basename "$0"): $*" >&2
  [ "${QUORIX_CI:-}" = 1 ] && exit 1
  exit 77
}

# Whether a child is still running (an ended one stays a zombie until waited for).
lab_alive() { local state; state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]; }

# Ends the given children: TERM, ten seconds to go, then KILL, naming the one that had to be killed.
lab_stop() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 1 200); do lab_alive "$pid" || break; sleep 0.05; done
    if lab_alive "$pid"; then
      echo "$(basename "$0"): $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null) did not end on TERM; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
}

# Ends every child in PIDS and whatever else still runs in the namespaces named in NAMESPACES (the
# accessibility bus's own daemons are started by others), then deletes those namespaces.
lab_end_namespaces() {
  local ns
  for ns in "${NAMESPACES[@]}"; do PIDS+=($(ip netns pids "$ns" 2> /dev/null)); done
  lab_stop "${PIDS[@]}"
  for ns in "${NAMESPACES[@]}"; do ip netns del "$ns" 2> /dev/null || true; done
}

# Records the TCP traffic of namespace NS as a pcap FILE (tcpdump, its log in LOG) and waits until
# it listens; sets CAPTURE_PID. FILTER (default "tcp") takes in more, and must keep TCP port 9 (the
# end mark). Every packet is handed over as it comes (--immediate-mode) and written as it is read
# (-U), through a 64 MiB buffer: with tcpdump's default 2 MiB the kernel was seen to drop packets of
# a cast's first second, and with them the first bytes of another link. lab_capture_end ends it.
lab_capture() {
  local ns=$1 file=$2 log=$3 filter=${4:-tcp}
  ip netns exec "$ns" tcpdump -i any -s 0 -B 65536 -U --immediate-mode -w "$file" "$filter" > "$log" 2>&1 &
  CAPTURE_PID=$!
  PIDS+=($CAPTURE_PID)
  for _ in $(seq 1 100); do grep -q listening "$log" 2> /dev/null && break; sleep 0.05; done
}

# Ends lab_capture's recording of namespace NS into FILE once every packet seen so far is in the
# file. On a busy machine tcpdump may not yet have read the last packets (the closing FINs) when
# it is told to stop, and then loses them: so a connection attempt to the discard port on the
# namespace's loopback, refused at once, marks the end, and tcpdump, which writes packets in the
# order it reads them, is stopped once the mark is in the file (within 10 s).
lab_capture_end() {
  local ns=$1 file=$2
  ip netns exec "$ns" bash -c 'exec 3<> /dev/tcp/127.0.0.1/9' 2> /dev/null || true
  for _ in $(seq 1 100); do
    [ -n "$(tcpdump -nn -r "$file" 'tcp port 9' 2> /dev/null)" ] && break
    sleep 0.1
  done
  lab_stop "$CAPTURE_PID"
}

# A network namespace NAME with its loopback up.
lab_netns() {
  ip netns add "$1" && ip -n "$1" link set lo up
}

# A veth pair from namespace NS_A to namespace NS_B, both ends up: LINK_A in NS_A with ADDR_A,
# LINK_B in NS_B with ADDR_B (addresses with their prefix, 10.78.1.1/24). With NAME both ends are
# renamed NAME inside their namespaces and get their subnet's broadcast address, as a wired link
# (eth0) on which a client finds receivers by broadcast.
#   lab_veth_pair NS_A LINK_A ADDR_A NS_B LINK_B ADDR_B [NAME]
lab_veth_pair() {
  local ns_a=$1 link_a=$2 addr_a=$3 ns_b=$4 link_b=$5 addr_b=$6 name=${7:-} ns link addr
  ip link add "$link_a" netns "$ns_a" type veth peer name "$link_b" netns "$ns_b" || return 1
  for end in "$ns_a $link_a $addr_a" "$ns_b $link_b $addr_b"; do
    read -r ns link addr <<< "$end"
    if [ -n "$name" ]; then
      ip -n "$ns" link set "$link" name "$name" || return 1
      ip -n "$ns" addr add "$addr" brd + dev "$name" || return 1
      link=$name
    else
      ip -n "$ns" addr add "$addr" dev "$link" || return 1
    fi
    ip -n "$ns" link set "$link" up || return 1
  done
}

# Waits up to five seconds for the simulated receiver writing JSONL to say it is ready; otherwise
# prints what it wrote to ERR and returns 1.
lab_wait_receiver() {
  local jsonl=$1 err=$2
  for _ in $(seq 1 100); do grep -q '"event":"ready"' "$jsonl" 2>/dev/null && return 0; sleep 0.05; done
  echo "the simulated receiver did not start:" >&2
  cat "$err" >&2
  return 1
}

# A private X server of SIZE (default 1280x720x24), nothing shown on it yet; exports DISPLAY. Logs
# in DIR.
lab_start_x() {
  local dir=$1 size=${2:-1280x720x24} xvfb number
  # The display number is one of this script's own, away from the low numbers that servers taking
  # the first free one (-displayfd alone) use: such a server takes no lock file and counts a number
  # as free when it can bind that number's abstract socket, which belongs to the network namespace,
  # so one started in another namespace (the client's virtual display in a lab) takes :0 even while
  # a server here holds it and replaces its socket file, which clients in a network namespace need;
  # lab_start_a11y_desktop checks that the display is reached from there. A number with a lock or
  # socket file is passed over (with -displayfd the server itself takes no lock, so it is checked
  # here); one taken at the same moment makes the server end at once, and the next one is tried. The
  # server writes the number once it accepts connections.
  number=$((100 + ($$ * 7) % 800))
  for _ in $(seq 1 20); do
    while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
    : > "$dir/display"
    Xvfb ":$number" -displayfd 3 -screen 0 "$size" -nolisten tcp 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 1 600); do
      [ -s "$dir/display" ] && break
      lab_alive "$xvfb" || break
      sleep 0.05
    done
    if [ -s "$dir/display" ]; then
      PIDS+=($xvfb)
      export DISPLAY=":$(head -n 1 "$dir/display")"
      return 0
    fi
    lab_stop "$xvfb"
    number=$((number + 1))
  done
  echo "the X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  return 1
}

# A private X server showing a moving 1280x720 picture (what is cast); exports DISPLAY. Logs in DIR.
lab_start_desktop() {
  local dir=$1
  lab_start_x "$dir" || return 1
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy ffplay -loglevel error -an -noborder -left 0 -top 0 -x 1280 -y 720 \
    -f lavfi -i "testsrc2=size=1280x720:rate=30" > "$dir/picture.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do xdotool search --onlyvisible --name . > /dev/null 2>&1 && break; sleep 0.05; done
}

# A private PulseAudio daemon (socket in DIR/run) with the "DazaZavaz" sink of the driver stand-in,
# which runs in namespace NS and sends what the sink plays to the client's PCM port on that
# namespace's loopback; exports PULSE_SERVER. Returns 1, starting nothing, where the driver or
# pulseaudio is missing.
# The daemon and the driver run as the lab's user, as a desktop's own sound server does; HOME and
# XDG_RUNTIME_DIR must be the user's (lab_user_folders).
lab_start_sound() {
  local dir=$1 ns=$2 driver=$3
  [ -x "$driver" ] && command -v pulseaudio > /dev/null || return 1
  echo "load-module module-native-protocol-unix socket=$dir/run/pulse.sock auth-anonymous=1" > "$dir/daemon.pa"
  echo "load-module module-null-sink sink_name=speakers" >> "$dir/daemon.pa"
  "${OU_AS[@]}" pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    --realtime=no --high-priority=no --log-level=error --log-target=stderr -F "$dir/daemon.pa" > "$dir/pulse.log" 2>&1 &
  PIDS+=($!)
  export PULSE_SERVER="unix:$dir/run/pulse.sock"
  for _ in $(seq 1 100); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
  ip netns exec "$ns" "${OU_AS[@]}" env PULSE_SERVER="$PULSE_SERVER" "$driver" --no-microphone > "$dir/driver.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do pactl list short sinks 2>/dev/null | grep -q DazaZavaz && break; sleep 0.1; done
}

# The window manager (openbox) on the private X server, logs in DIR; waits until it manages the
# screen. On a loaded machine it was once seen to fail to open a display that had just come up: it
# is tried three times.
lab_start_wm() {
  local dir=$1 wm
  for _ in 1 2 3; do
    openbox >> "$dir/wm.log" 2>&1 &
    wm=$!
    for _ in $(seq 1 200); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && { PIDS+=($wm); return 0; }
      lab_alive "$wm" || break
      sleep 0.05
    done
    lab_stop "$wm"
  done
  echo "the window manager did not start:" >&2
  cat "$dir/wm.log" >&2
  return 1
}

# The lab's HOME, runtime folder and XDG folders inside DIR, the first two the user's own (mode 0700),
# exported. The user must be able to pass DIR (a folder made with mktemp is root's alone: open it
# with chmod 711; one given by the caller is checked).
lab_user_folders() {
  local dir=$1
  ou_check_reachable "$dir" && ou_private_dir "$dir/run" "$dir/home" || return 1
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config"
  export XDG_STATE_HOME="$dir/home/.local/state" XDG_CACHE_HOME="$dir/home/.cache" XDG_DATA_HOME="$dir/home/.local/share"
}

# A desktop for the whole client driven from outside: a private X server of SIZE (default
# 1920x1080x24) with openbox, and a session bus and the accessibility bus started in the client's
# namespace NS (their sockets may be abstract ones, which a namespace does not share), both as the
# lab's user (lab_user first: a bus takes only its own user). Exports DISPLAY, HOME and the XDG
# folders (inside DIR), LANG and DBUS_SESSION_BUS_ADDRESS; logs in DIR.
# Start the client with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and find its controls with lab_find.
lab_start_a11y_desktop() {
  local dir=$1 ns=$2 size=${3:-1920x1080x24}
  lab_user_folders "$dir" || return 1
  lab_start_x "$dir" "$size" || return 1
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  lab_start_wm "$dir" || return 1
  ip netns exec "$ns" "${OU_AS[@]}" dbus-daemon --session --nofork --address="unix:path=$dir/run/bus" > "$dir/bus.log" 2>&1 &
  PIDS+=($!)
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/bus"
  for _ in $(seq 1 100); do [ -S "$dir/run/bus" ] && break; sleep 0.05; done
  ip netns exec "$ns" "${OU_AS[@]}" /usr/libexec/at-spi-bus-launcher --launch-immediately > "$dir/a11y-bus.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do xprop -root AT_SPI_BUS 2> /dev/null | grep -q '"' && break; sleep 0.05; done
  ip netns exec "$ns" "${OU_AS[@]}" xprop -root _NET_SUPPORTING_WM_CHECK > /dev/null 2>&1 \
    || { echo "the X server $DISPLAY cannot be reached from the namespace $ns as $OU_NAME" >&2; return 1; }
}

# The screen of the private X server as a PNG FILE, read from the root window's pixels (xwd -root
# pieces the screen together window by window and shows a window lying wholly over another one of
# the same colormap, as every Qt dialog over the main window, black).
lab_screen_png() {
  ffmpeg -loglevel error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$1" 2> /dev/null
}

# The pixels of the screen's rectangle at X Y of W by H, as the root window holds them, into FILE:
# raw RGB, three bytes a pixel, row after row.
lab_grab() {
  local x=$1 y=$2 w=$3 h=$4 file=$5
  ffmpeg -loglevel error -y -f x11grab -video_size "${w}x${h}" -i "$DISPLAY+$x,$y" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$file"
}

# The tools lab_start_a11y_desktop, lab_find and lab_press need; prints the first one missing.
lab_a11y_missing() {
  local tool
  for tool in Xvfb openbox xdotool xprop dbus-daemon /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" > /dev/null || { echo "$tool"; return 0; }
  done
  # Debian's python3 carries python3-pyatspi (another python3 on PATH may not).
  /usr/bin/python3 -c 'import pyatspi' 2> /dev/null || { echo python3-pyatspi; return 0; }
  return 1
}

# The user-visible text of a key of the client's English strings.
lab_text() { sed -n "s/^\"$1\" = \"\\(.*\\)\";\$/\\1/p" "$(dirname "${BASH_SOURCE[0]}")/../src/base/strings/en.strings" | head -n 1; }

# The place "x y width height" of the showing control of ROLE (an AT-SPI role name) named NAME of
# the client in namespace NS, waiting up to SECONDS (default 20) for it (scripts/a11y-find.py), asked
# as the lab's user, whose accessibility bus it is.
lab_find() {
  ip netns exec "$1" "${OU_AS[@]}" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/a11y-find.py" "$2" "$3" "${4:-20}"
}

# Writes the controls of every program on the accessibility bus seen from namespace NS to FILE.
lab_controls() {
  ip netns exec "$1" "${OU_AS[@]}" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/a11y-find.py" --tree > "$2" 2>&1
}

# Brings the X window WINDOW to the front, as a user would (a minimised one too), and waits up to
# ten seconds until it shows and has the focus. (xdotool's own wait reads the window manager's
# active window, which openbox leaves unset while no window has the focus: a press at once could
# then land before the window is back on the screen, and be lost.)
lab_raise() {
  local window=$1
  xdotool windowactivate "$window" 2> /dev/null || true
  for _ in $(seq 1 100); do
    xwininfo -id "$window" 2> /dev/null | grep -q 'Map State: IsViewable' \
      && [ "$(xdotool getwindowfocus 2> /dev/null)" = "$window" ] && return 0
    sleep 0.1
    xdotool windowactivate "$window" 2> /dev/null || true
  done
  echo "window $window did not come to the front" >&2
  return 1
}

# Presses that control with the pointer, as a user would.
lab_press() {
  local x y w h
  read -r x y w h < <(lab_find "$@") || return 1
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}

# The first start of the client in namespace NS asks for the computer's name (a default is filled
# in): takes it.
lab_take_client_name() {
  lab_find "$1" "text" "$(lab_text ModifyDeviceName_TipTittle)" 15 > /dev/null 2>&1 || return 0
  lab_press "$1" "push button" "$(lab_text ConfirmButton)" || { echo "the client name window has no OK button" >&2; return 1; }
}

# Connects the client in namespace NS to the receiver NAME of its list, as a user does, and waits
# for the session view.
lab_connect_listed() {
  lab_press "$1" "push button" "$(lab_text ShowDevice_ConnectButton) $2" 30 \
    || { echo "the receiver \"$2\" was not listed" >&2; return 1; }
  lab_find "$1" "push button" "$(lab_text ConnectSucceed_CastButton)" 30 > /dev/null \
    || { echo "the session view did not open" >&2; return 1; }
}

# Presses the session view's Disconnect button of the client in namespace NS and waits for the
# receiver NAME to be listed again.
lab_disconnect() {
  lab_press "$1" "push button" "$(lab_text ConnectSucceed_DisconnectLabel)" || { echo "no Disconnect button" >&2; return 1; }
  lab_find "$1" "push button" "$(lab_text ShowDevice_ConnectButton) $2" 30 > /dev/null \
    || { echo "the receiver list did not come back after the disconnect" >&2; return 1; }
}

# ---- the start of a lab that drives the whole client (scripts/preview-lab.sh, scripts/wire-lab.sh)

# The defaults of such a lab, run from the top of the repository: BUILD_DIR (default build), the
# simulated receiver SIM and the quorix binary CLIENT built there, OUT empty (a new folder) and
# SIM_TRANSCRIPT $QUORIX_WIRE_TRANSCRIPT; its options may change them.
lab_client_lab_defaults() {
  BUILD_DIR=${BUILD_DIR:-build}
  SIM="$BUILD_DIR/tools/receiver-sim/app/quorix-receiver-sim"
  CLIENT="$BUILD_DIR/src/app/quorix"
  OUT=""
  SIM_TRANSCRIPT=${QUORIX_WIRE_TRANSCRIPT:-}
}

# A path given on a lab's command line: the caller's, relative to CALLER (where it was started).
lab_in_caller() { case "$1" in /*) echo "$1" ;; *) echo "$CALLER/$1" ;; esac; }

# Whether such a lab can run here: root for its namespaces, each TOOL and the desktop's tools
# (lab_a11y_missing), else it skips (lab_skip); the simulated receiver SIM and the quorix binary
# CLIENT built, else it fails. Then picks the tests' own user (quorix-test), who must reach CLIENT:
# the client never runs as root.
#   lab_client_lab_check SIM CLIENT [TOOL...]
lab_client_lab_check() {
  local sim=$1 client=$2 tool bin missing
  shift 2
  [ "$(id -u)" = 0 ] || lab_skip "needs root for its network namespaces"
  for tool in "$@"; do
    command -v "$tool" > /dev/null || lab_skip "$tool is missing (scripts/setup.sh installs it)"
  done
  missing=$(lab_a11y_missing) && lab_skip "$missing is missing (scripts/setup.sh installs it)"
  for bin in "$sim" "$client"; do
    [ -x "$bin" ] || { echo "$(basename "$0"): $bin is not built" >&2; exit 1; }
  done
  lab_user test "$client" scripts/a11y-find.py || exit 1
}

# The lab's folder OUT: the caller's, kept, or a new one in /tmp named after PREFIX, which the lab's
# user may pass to reach its home and runtime folder inside. Starts PIDS and NAMESPACES empty and
# status at 1; on exit every child and namespace ends (lab_end_namespaces) and the folder is
# deleted, unless the lab failed (status not 0) or the folder is the caller's: then it is named as
# holding KEPT ("the capture and the logs"). Defines fail MESSAGE, which grabs the screen and the
# controls of the client in namespace NS_CLIENT into the folder and exits 1, and step MESSAGE.
#   lab_client_lab_begin PREFIX KEPT
lab_client_lab_begin() {
  LAB_KEEP=${OUT:+1}
  LAB_KEPT=$2
  [ -n "$OUT" ] || { OUT=$(mktemp -d "/tmp/$1.XXXXXX"); chmod 711 "$OUT"; }
  mkdir -p "$OUT"
  PIDS=()
  NAMESPACES=()
  status=1
  trap lab_client_lab_end EXIT
  fail() {
    echo "$(basename "$0"): $*" >&2
    lab_screen_png "$OUT/screen.png" || true
    lab_controls "$NS_CLIENT" "$OUT/controls.txt" || true
    exit 1
  }
  step() { echo "== [${SECONDS}s] $*"; }
}

lab_client_lab_end() {
  lab_end_namespaces
  if [ "$status" = 0 ] && [ -z "$LAB_KEEP" ]; then
    rm -rf "$OUT"
  else
    echo "$(basename "$0"): $LAB_KEPT are in $OUT" >&2
  fi
}

# Ends the simulated receiver PID, which writes its transcript FILE as it ends; fails (the lab's fail)
# unless it wrote one.
lab_end_sim_transcript() {
  lab_stop "$1"
  [ -s "$2" ] || fail "the simulated receiver wrote no transcript to $2"
}
