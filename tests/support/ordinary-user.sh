# Running the client as an ordinary user from a script that runs as root (the labs of scripts/lab-lib.sh,
# scripts/run.sh and scripts/demo-receiver.sh). Root only sets up the network namespaces and the lab;
# the client, and what it talks to as its own user (its session bus, the accessibility bus, its sound
# server), run as that user, without capabilities. Source it; it starts nothing by itself.
#
#   ou_pick_desktop_user [FALLBACK]   the desktop's user, else FALLBACK (default quorix-demo), made
#   ou_pick_test_user                 the labs' user (quorix-test), made where missing
#   ou_do COMMAND...                  runs COMMAND as the chosen user; "${OU_AS[@]}" COMMAND the same
#                                     after `ip netns exec NS` (the program keeps the pid of `ip`, so
#                                     `$!` of a background start is the program's own, to stop it by)
#   ou_private_dir DIR...             DIR made, owned by the user, mode 0700
#   ou_check_reachable PATH...        fails, naming the folder in the way, where the user cannot reach PATH
#   ou_check_process PID              fails unless PID runs as a user other than root with no capabilities
#
# Each pick sets OU_NAME, OU_UID, OU_GID, OU_HOME and OU_AS.

# Sets the OU_ variables from the passwd entry of NAME or numeric id; fails for root or a missing user.
ou_set_user() {
  local entry
  entry=$(getent passwd "$1") || return 1
  IFS=: read -r OU_NAME _ OU_UID OU_GID _ OU_HOME _ <<< "$entry"
  [ "$OU_UID" != 0 ] || return 1
  # The user's own groups, neither capabilities nor a way to gain them from a program it starts.
  # The environment stays the caller's: set HOME and the XDG folders first.
  OU_AS=(setpriv --reuid="$OU_UID" --regid="$OU_GID" --init-groups --inh-caps=-all --bounding-set=-all --)
}

# Makes the system user NAME (with a home of its own when HOME_TOO is 1) unless it exists. Labs
# starting side by side may both try: the one that loses the race to the passwd file finds it made.
ou_make_user() {
  local name=$1 home_too=$2 home_option=--no-create-home
  [ "$home_too" = 1 ] && home_option=--create-home
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    getent passwd "$name" > /dev/null && return 0
    useradd --system "$home_option" --home-dir "/var/lib/$name" --shell /usr/sbin/nologin "$name" 2> /dev/null && return 0
    sleep 0.3
  done
  getent passwd "$name" > /dev/null || { echo "ordinary-user: could not make the user $name" >&2; return 1; }
}

# The desktop's user: the one who called sudo (SUDO_USER) or pkexec (PKEXEC_UID). Where there is
# none (root's own session, a console), FALLBACK (default quorix-demo), made with a home of its own.
ou_pick_desktop_user() {
  local fallback=${1:-quorix-demo}
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && ou_set_user "$SUDO_USER"; then return 0; fi
  if [ -n "${PKEXEC_UID:-}" ] && [ "$PKEXEC_UID" != 0 ] && ou_set_user "$PKEXEC_UID"; then return 0; fi
  ou_make_user "$fallback" 1 && ou_set_user "$fallback" && mkdir -p "$OU_HOME" \
    && chown "$OU_UID:$OU_GID" "$OU_HOME" && chmod 700 "$OU_HOME"
}

# The labs' user: quorix-test, a system user without a home (a lab gives it folders of its own).
ou_pick_test_user() {
  ou_make_user quorix-test 0 && ou_set_user quorix-test
}

# Runs COMMAND as the chosen user and returns its status.
ou_do() { "${OU_AS[@]}" "$@"; }

# Each DIR made where missing, owned by the user, mode 0700 (a runtime folder, a home).
ou_private_dir() {
  local dir
  for dir in "$@"; do
    mkdir -p "$dir" && chown "$OU_UID:$OU_GID" "$dir" && chmod 700 "$dir" || return 1
  done
}

# Fails where the user cannot reach each PATH (read a file, pass a folder), naming
# the first folder on the way that does not let the user through. A build under /root, or a folder
# made with mktemp (mode 0700), is out of reach: build elsewhere, or open that folder to others (o+x).
ou_check_reachable() {
  local path part=""
  for path in "$@"; do
    path=$(readlink -f -- "$path") || { echo "ordinary-user: no $path" >&2; return 1; }
    if [ -d "$path" ]; then ou_do test -x "$path" && continue; else ou_do test -r "$path" && continue; fi
    local IFS=/
    for piece in $path; do
      [ -n "$piece" ] || continue
      part="$part/$piece"
      ou_do test -x "$part" 2> /dev/null || [ ! -d "$part" ] || {
        echo "ordinary-user: $OU_NAME cannot pass the folder $part ($(stat -c '%A %U' "$part")) to reach $path" >&2
        return 1
      }
    done
    echo "ordinary-user: $OU_NAME cannot read $path" >&2
    return 1
  done
}

# Fails unless process PID runs as a user other than root (real and effective ids) with an empty
# effective capability set, saying what it found.
ou_check_process() {
  local pid=$1 uids cap
  uids=$(awk '/^Uid:/ { print $2, $3 }' "/proc/$pid/status" 2> /dev/null) || true
  cap=$(awk '/^CapEff:/ { print $2 }' "/proc/$pid/status" 2> /dev/null) || true
  if [ -z "$uids" ] || [ "${uids% *}" = 0 ] || [ "${uids#* }" = 0 ] || [ "$((16#${cap:-1}))" != 0 ]; then
    echo "ordinary-user: process $pid runs with user ids ${uids:-?} and effective capabilities ${cap:-?}" >&2
    return 1
  fi
}

# The environment of the user's client on this desktop, as OU_ENV (an `env -i ...` command to put
# before the program): the user's home, DISPLAY (and WAYLAND_DISPLAY), the user's runtime folder
# (/run/user/UID where the user is logged in, with its session bus and sound server; otherwise a
# private one, mode 0700, made in /tmp), and, where the user cannot read the X server's
# authority file (a display of root's), the display's cookie copied into a file of the user's own.
# The caller's QT_QPA_PLATFORM and LANG are kept, and its XDG folders where they are the user's.
ou_desktop_env() {
  local runtime="/run/user/$OU_UID" xauthority=${XAUTHORITY:-}
  if [ "$(stat -c %u "$runtime" 2> /dev/null)" != "$OU_UID" ]; then
    runtime=$(mktemp -d /tmp/quorix-run-"$OU_NAME".XXXXXX) && ou_private_dir "$runtime" || return 1
  fi
  [ -n "$xauthority" ] || [ "$OU_UID" != "${SUDO_UID:-${PKEXEC_UID:-}}" ] || xauthority=$OU_HOME/.Xauthority
  if [ -n "${DISPLAY:-}" ] && [ -n "$xauthority" ] && ! ou_do test -r "$xauthority" && command -v xauth > /dev/null; then
    local own="$runtime/Xauthority"
    XAUTHORITY=$xauthority xauth extract - "$DISPLAY" 2> /dev/null | xauth -q -f "$own" merge - 2> /dev/null
    chown "$OU_UID:$OU_GID" "$own" 2> /dev/null && chmod 600 "$own" && xauthority=$own
  fi
  OU_ENV=(env -i PATH="/usr/local/bin:/usr/bin:/bin" HOME="$OU_HOME" USER="$OU_NAME" LOGNAME="$OU_NAME"
    XDG_RUNTIME_DIR="$runtime" LANG="${LANG:-C.UTF-8}")
  [ -z "${DISPLAY:-}" ] || OU_ENV+=(DISPLAY="$DISPLAY")
  [ -z "$xauthority" ] || OU_ENV+=(XAUTHORITY="$xauthority")
  [ ! -S "$runtime/bus" ] || OU_ENV+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
  [ -z "${WAYLAND_DISPLAY:-}" ] || [ ! -S "$runtime/$WAYLAND_DISPLAY" ] || OU_ENV+=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
  local var
  for var in QT_QPA_PLATFORM XDG_SESSION_TYPE XDG_CURRENT_DESKTOP; do
    [ -z "${!var:-}" ] || OU_ENV+=("$var=${!var}")
  done
  for var in XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME; do
    [ -z "${!var:-}" ] || [ "$(stat -c %u "${!var}" 2> /dev/null)" != "$OU_UID" ] || OU_ENV+=("$var=${!var}")
  done
}
