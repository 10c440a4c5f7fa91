#!/usr/bin/env bash
# hygrolog --headless against hygrolog-sim, inside the private network of
# tests/support/run_in_netns.sh, with no display of any kind: it polls and stores as the
# desktop station does, refuses to share its settings with a second station of either kind
# (and is refused by a desktop station already running), and SIGTERM closes it as closing
# the window does.
set -uo pipefail
. "$(dirname "$0")/../soak/lib.sh"
BIN=$1
SIM=$2
KINDS=${3:-headless desktop} # a build without Qt Widgets has no desktop station
readonly N=2

root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

run_sim "$root/sim.log" --count $N
sim=$!
wait_until 10 has_line "$root/sim.log" "ready $N sensors" || { echo "FAIL - simulator not ready"; exit 1; }

# start KIND HOME OUT: a station of KIND (headless or desktop) in the background ($!).
start() {
  local kind=$1 home=$2 out=$3
  if [ "$kind" = headless ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u HYGROLOG_AUTO_ANSWER \
      HYGROLOG_HOME="$home" "$BIN" --headless > "$out" 2>&1 &
  else
    QT_QPA_PLATFORM=offscreen HYGROLOG_AUTO_ANSWER=ok HYGROLOG_HOME="$home" "$BIN" > "$out" 2>&1 &
  fi
}
records() { count_records "$1/$(sensor_name "$2")"; }
# stored DATA COUNT: every sensor has COUNT records or more.
stored() {
  local i r
  for i in $(seq 1 $N); do
    r=$(records "$1" "$i")
    [[ "$r" =~ ^[0-9]+$ ]] && ((r >= $2)) || return 1
  done
}
# ended PID: the process has ended; waits for it (it must be a child) and sets ENDED_RC.
ended() { alive "$1" && return 1; wait "$1"; ENDED_RC=$?; }

# Who runs first, and who then tries to start on the same settings.
cases=(
  "headless headless"
  "headless desktop"
  "desktop headless"
)
for c in "${cases[@]}"; do
  read -r first second <<<"$c"
  [[ " $KINDS " == *" $first "* && " $KINDS " == *" $second "* ]] || continue
  tag="$first+$second"
  home=$root/$first-$second
  data=$home/Veltrix/Hygrolog
  mkdir -p "$data"
  write_settings "$data/Settings.ini" UDP 1 "" $N
  echo "# $first first, then $second"

  start "$first" "$home" "$root/$tag-first.out"
  pid=$!
  check "$tag: $first stores readings" wait_until "$STALL_SECONDS" stored "$data" 3

  start "$second" "$home" "$root/$tag-second.out"
  other=$!
  check "$tag: $second ends" wait_until "$STALL_SECONDS" ended "$other"
  check "$tag: $second exits 0" test "${ENDED_RC:-}" = 0
  check "$tag: $second is refused" grep -q "hygrolog message: Can't run too many this App!" "$root/$tag-second.out"
  check "$tag: $first still runs" alive "$pid"
  before=$(records "$data" 1)
  check "$tag: $first still stores" wait_until "$STALL_SECONDS" stored "$data" $((before + 2))

  if [ "$first" = headless ]; then
    polls=$(grep -c "<- R$" "$root/sim.log")
    stop_station "$pid" 60
    check "$tag: SIGTERM exits 0 (took ${STOP_TOOK}s)" test "$STOP_RC" = 0
    check "$tag: App end! last" test "$(station_log "$data" | tail -1)" = "App end!"
    check "$tag: R reaches every sensor" wait_until 10 at_least $((polls + N)) grep -c "<- R$" "$root/sim.log"
    check "$tag: lock file removed" test ! -e "$data/.Settings.ini.lock"
  else
    stop_station "$pid" 60
    check "$tag: desktop closes with 0" test "$STOP_RC" = 0
  fi
  # Free again once the first has gone; what it saved is read back without a question.
  start headless "$home" "$root/$tag-again.out"
  again=$!
  before=$(records "$data" 1)
  check "$tag: a later headless start stores" wait_until "$STALL_SECONDS" stored "$data" $((before + 2))
  stop_station "$again" 60
  check "$tag: the later start closes with 0" test "$STOP_RC" = 0
  check "$tag: the later start asked nothing" bash -c '! grep -q "hygrolog message" "$1"' _ "$root/$tag-again.out"
done

kill $sim 2>/dev/null; wait $sim 2>/dev/null
finish "headless station"
