#!/usr/bin/env bash
# What a build of the client says on the wire, port by port, as the simulated receiver heard it: the
# transcript that shows whether a change moved anything on the wire. It drives the client of
# TARGET (a commit, built in a worktree of its own, or a worktree or source folder given by its
# path) through the labs' roads against this tree's simulated receiver, which records every port
# (tools/receiver-sim/common/SimWireTranscript.h), and writes one transcript per road into OUT:
#
#   wire-lab.txt            connect to a listed receiver (discovery), the moderator's heartbeats
#                           and a report, a file shared to the receiver, a cast, stop, disconnect
#                           (scripts/wire-lab.sh --report-info --share-file)
#   preview-lab.txt         the receiver's screen streamed into the client's own receiver, the
#                           input lines of the preview window (scripts/preview-lab.sh)
#   preview-lab-across.txt  the same pulled from the receiver's TCP 51035 across networks
#   preview-lab-snapshots.txt  the same from snapshots (UDP 48689)
#   demo-lab.txt            the cast coordinator casting a moving desktop and a tone, video and sound
#                           (scripts/demo-lab.sh: quorix-cast-demo, no windows)
#
#   sudo bash scripts/wire-transcript.sh [--roads "wire preview across snapshots demo"] TARGET OUT
#   diff -r OUT-of-one-build OUT-of-another
#
# Only what the roads need is built: TARGET's quorix (and quorix-cast-demo) and this tree's
# simulator and sound driver stand-in (BUILD_DIR, default build/), with at most JOBS (default 3) jobs. A commit's worktree is made once, as
# ${WIRE_TRANSCRIPT_TREES:-/tmp}/quorix-wire-<commit>, and its build is kept there for the next run.
# The simulator and the labs are always this tree's, so that two builds are compared by one oracle
# and one scenario. Needs root for the labs' namespaces; the client runs as the labs' ordinary user.
# Each road's lab logs stay in OUT/<road>/ when it fails.
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."
HERE=$PWD
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-3}
ROADS="wire preview across snapshots demo"
in_caller() { case "$1" in /*) echo "$1" ;; *) echo "$CALLER/$1" ;; esac; }
while [ $# -gt 0 ]; do
  case "$1" in
    --roads) ROADS=$2; shift 2 ;;
    -*) echo "wire-transcript.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# = 2 ] || { echo "usage: wire-transcript.sh [--roads LIST] TARGET OUT" >&2; exit 2; }
TARGET=$1
OUT=$(in_caller "$2")
[ "$(id -u)" = 0 ] || { echo "wire-transcript.sh: needs root for the labs' network namespaces" >&2; exit 1; }

# ---- the client's tree -----------------------------------------------------------------------------
if [ -d "$(in_caller "$TARGET")" ]; then
  TREE=$(cd "$(in_caller "$TARGET")" && pwd)
else
  commit=$(git rev-parse --verify --quiet "$TARGET^{commit}") || { echo "wire-transcript.sh: $TARGET is neither a folder nor a commit" >&2; exit 2; }
  TREE=${WIRE_TRANSCRIPT_TREES:-/tmp}/quorix-wire-${commit:0:12}
  if [ ! -d "$TREE" ]; then
    git worktree add --detach "$TREE" "$commit" > /dev/null
  fi
fi
[ -f "$TREE/CMakeLists.txt" ] || { echo "wire-transcript.sh: $TREE holds no source tree" >&2; exit 2; }
if [ "$TREE" = "$HERE" ]; then
  TREE_BUILD=$HERE/$BUILD_DIR
else
  TREE_BUILD=$TREE/build
fi

configure() {
  [ -f "$2/build.ninja" ] || cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$2.configure.log" 2>&1 \
    || { echo "wire-transcript.sh: configuring $1 failed (see $2.configure.log)" >&2; exit 1; }
}
mkdir -p "$OUT"
configure "$HERE" "$HERE/$BUILD_DIR"
configure "$TREE" "$TREE_BUILD"
echo "== building the simulator ($HERE/$BUILD_DIR) and the client ($TREE_BUILD)"
SIM_TARGETS=(quorix-receiver-sim)
CLIENT_TARGETS=(quorix)
case " $ROADS " in *" demo "*) SIM_TARGETS+=(quorix-dazazavaz); CLIENT_TARGETS+=(quorix-cast-demo) ;; esac
ninja -C "$HERE/$BUILD_DIR" -j "$JOBS" "${SIM_TARGETS[@]}" > "$OUT/build-sim.log" 2>&1 \
  || { echo "wire-transcript.sh: the simulator did not build (see $OUT/build-sim.log)" >&2; exit 1; }
ninja -C "$TREE_BUILD" -j "$JOBS" "${CLIENT_TARGETS[@]}" > "$OUT/build-client.log" 2>&1 \
  || { echo "wire-transcript.sh: the client did not build (see $OUT/build-client.log)" >&2; exit 1; }
CLIENT=$TREE_BUILD/src/app/quorix
git -C "$TREE" log -1 --format='%H %s' > "$OUT/client-commit.txt" 2> /dev/null || echo "$TREE" > "$OUT/client-commit.txt"
[ -z "$(git -C "$TREE" status --porcelain --untracked-files=no 2> /dev/null)" ] || echo "(with uncommitted changes)" >> "$OUT/client-commit.txt"

# ---- the roads -------------------------------------------------------------------------------------
# The labs' folders must be passable by their ordinary user.
chmod 711 "$OUT"
failed=0
road() {
  local name=$1 file=$2
  shift 2
  echo "== road $name"
  rm -rf "${OUT:?}/$name"
  mkdir -p "$OUT/$name"
  chmod 711 "$OUT/$name"
  local client=$CLIENT
  [ "$name" != demo-lab ] || client=$TREE_BUILD/tools/cast-demo/quorix-cast-demo
  if env BUILD_DIR="$BUILD_DIR" "$@" --client "$client" --out "$OUT/$name" --sim-transcript "$OUT/$file" \
    > "$OUT/$name.log" 2>&1; then
    rm -rf "${OUT:?}/$name"
    echo "   $OUT/$file: $(wc -l < "$OUT/$file") lines, $(wc -c < "$OUT/$file") bytes"
  else
    echo "   failed (exit $?): see $OUT/$name.log and $OUT/$name/" >&2
    failed=1
  fi
}
for r in $ROADS; do
  case "$r" in
    wire) road wire-lab wire-lab.txt bash scripts/wire-lab.sh --seconds 3 --report-info --share-file ;;
    preview) road preview-lab preview-lab.txt bash scripts/preview-lab.sh ;;
    across) road preview-lab-across preview-lab-across.txt bash scripts/preview-lab.sh --across-networks ;;
    snapshots) road preview-lab-snapshots preview-lab-snapshots.txt bash scripts/preview-lab.sh --snapshots ;;
    demo) road demo-lab demo-lab.txt bash scripts/demo-lab.sh --seconds 4 ;;
    *) echo "wire-transcript.sh: unknown road $r (wire, preview, across, snapshots, demo)" >&2; exit 2 ;;
  esac
done
exit $failed
