#!/usr/bin/env bash
# The station address of the settings file against the addresses the PC really has: the
# real station and hygrolog-sim in the private network of run_in_netns.sh.
#  At start: a stored address on no adapter (10.9.9.9), one that is no address ("abc") and
#            the first start's 127.0.0.1 each give way to the adapter's address, which is
#            saved and logged, and every sensor's readings are stored.
#  Running:  the station namespace's address changes (ip addr) under a running station (UDP and TCP):
#            the next poll notices, the sensors are told, and their readings come back
#            without a restart; a restart keeps the new address.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
BIN=$1
SIM=$2
readonly N=3 INTERVAL=2 NEW_IP=198.18.0.50

root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

saved_local_ip() { iconv -f UTF-16LE -t UTF-8 < "$1" | tr -d '\r' | sed -n 's/^LocalIP=//p' | head -1; }
records() { count_records "$1/$(sensor_name "$2")"; }
# stored_at_least DATA COUNT...: sensor i has at least the i-th COUNT records.
stored_at_least() {
  local data=$1 i=0 want r; shift
  for want in "$@"; do
    i=$((i + 1)); r=$(records "$data" $i)
    [[ "$r" =~ ^[0-9]+$ ]] && ((r >= want)) || return 1
  done
}
# told_all LOG UDP|TCP IP: every sensor heard CONNECT with IP.
told_all() { local i; for i in $(seq 1 $N); do has_line "$1" "$(sensor_ip $i) <- CONNECT $2 $3:$DATA_PORT" || return 1; done; }
# logged DATA LINE: the station's log holds LINE (grep reads it all: no early exit that
# would fail the pipe).
logged() { station_log "$1" | grep -cxF -- "$2" > /dev/null; }
# start HOME: the station in the background ($station).
start() { HYGROLOG_HOME=$1 "$BIN" > "$1.out" 2>&1 & station=$!; }
stop() {
  stop_station "$station" 60
  check "$1: SIGTERM closes with 0" test "$STOP_RC" = 0
}

sensors=()
for i in $(seq 1 $N); do sensors+=(--sensor "$(sensor_ip $i),$((1000 + i))"); done
run_sim "$root/sim.log" "${sensors[@]}" --duration 900
wait_until 10 has_line "$root/sim.log" "ready $N sensors" || fail "simulator not ready"
ones=$(printf '1 %.0s' $(seq 1 $N))

echo "# at start"
for stored in 10.9.9.9 abc 127.0.0.1; do
  case $stored in
    10.9.9.9) line="Local IP 10.9.9.9 is on no adapter: now $STATION_IP" ;;
    abc) line="Local IP abc is no address: now $STATION_IP" ;;
    *) line="Local IP 127.0.0.1 not chosen yet: now $STATION_IP" ;;
  esac
  home=$root/start-$stored data=$root/start-$stored/Veltrix/Hygrolog
  mkdir -p "$data"
  write_settings "$data/Settings.ini" UDP $INTERVAL "" $N "" "$stored"
  start "$home"
  check "$stored: every sensor's readings are stored" wait_until "$STALL_SECONDS" stored_at_least "$data" $ones
  check "$stored: the settings hold the adapter's address" test "$(saved_local_ip "$data/Settings.ini")" = "$STATION_IP"
  check "$stored: the log says so" logged "$data" "$line"
  stop "$stored"
done

# move_station FROM TO: the station namespace's address changes, as with a new DHCP lease;
# the sensors reach the new one like the old.
move_station() {
  ip addr del "$1/24" dev lan0
  ip addr add "$2/24" brd + dev lan0
  ip route replace default dev lan0
}

for mode in UDP "TCP Server"; do
  tag=${mode%% *}
  echo "# running, $mode"
  home=$root/running-$tag data=$root/running-$tag/Veltrix/Hygrolog
  mkdir -p "$data"
  write_settings "$data/Settings.ini" "$mode" $INTERVAL "" $N
  start "$home"
  check "$tag running: readings at $STATION_IP" wait_until "$STALL_SECONDS" stored_at_least "$data" $ones
  move_station "$STATION_IP" "$NEW_IP"
  check "$tag running: every sensor told $NEW_IP" wait_until "$STALL_SECONDS" told_all "$root/sim.log" "$tag" "$NEW_IP"
  after=()
  for i in $(seq 1 $N); do after+=($(($(records "$data" $i) + 2))); done
  check "$tag running: every sensor's readings come back" wait_until "$STALL_SECONDS" stored_at_least "$data" "${after[@]}"
  check "$tag running: the settings hold $NEW_IP" test "$(saved_local_ip "$data/Settings.ini")" = "$NEW_IP"
  check "$tag running: the log says so" logged "$data" "Local IP $STATION_IP is on no adapter: now $NEW_IP"
  stop "$tag running"

  # The restart keeps the address it saved.
  before=()
  for i in $(seq 1 $N); do before+=($(($(records "$data" $i) + 2))); done
  start "$home"
  check "$tag restart: readings go on" wait_until "$STALL_SECONDS" stored_at_least "$data" "${before[@]}"
  check "$tag restart: the settings still hold $NEW_IP" test "$(saved_local_ip "$data/Settings.ini")" = "$NEW_IP"
  stop "$tag restart"
  move_station "$NEW_IP" "$STATION_IP"
done

finish "station-address"
