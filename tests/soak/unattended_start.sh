#!/usr/bin/env bash
# The real station starts with a message to show (its floor-plan picture cannot be read)
# and nobody at the screen: no automatic answer, no click. It polls and stores from the
# first poll on while the message is still up, and closes normally.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
unset HYGROLOG_AUTO_ANSWER
BIN=$1
SIM=$2
readonly N=3 MESSAGE="Could not map view of file5"

root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

run_sim "$root/sim.log" --count $N
sim=$!
wait_until 5 has_line "$root/sim.log" "ready $N sensors" || { echo "FAIL - simulator not ready"; exit 1; }

home=$root/home
data=$home/Veltrix/Hygrolog
mkdir -p "$data"
write_settings "$data/Settings.ini" UDP 1 "" $N $'[Picture]\nReadPMode=2\npath=/plans/floor.bmp'
# The packed working copy of the picture claims more bytes than it holds.
printf '\x64\x00\x00\x00\xe8\x03\x00\x00' > "$data/demoFile.kvp"

records() { count_records "$data/$(sensor_name "$1")"; }
# stored_from_first_poll: every sensor has a record for each poll but the last (that one
# may still be on its way); at least three polls, so the first ones are among them.
stored_from_first_poll() {
  local i p r
  for i in $(seq 1 $N); do
    p=$(polls_in "$root/sim.log" "$i"); r=$(records "$i")
    [[ "$r" =~ ^[0-9]+$ ]] && ((p >= 3 && r >= p - 1)) || return 1
  done
}
box_up() { grep -qF "$MESSAGE" "$root/probe.json" 2>/dev/null; }

HYGROLOG_HOME=$home HYGROLOG_UI_PROBE=$root/probe.json "$BIN" > "$root/station.out" 2>&1 &
pid=$!
check "the message is shown" wait_until "$STALL_SECONDS" box_up
check "readings stored from the first poll on" wait_until "$STALL_SECONDS" stored_from_first_poll
check "the message is still up: nobody answered it" box_up
check "it holds up nothing else (no modal window)" bash -c '! grep -q "\"modal\"" "$1"' _ "$root/probe.json"
for i in $(seq 1 $N); do echo "# $(sensor_name "$i"): $(polls_in "$root/sim.log" "$i") polls, $(records "$i") records"; done
stop_station "$pid" 60
check "SIGTERM closes it with 0 (took ${STOP_TOOK}s)" test "$STOP_RC" = 0
check "App end! last" test "$(station_log "$data" | tail -1)" = "App end!"

kill $sim 2>/dev/null; wait $sim 2>/dev/null
finish "unattended-start"
