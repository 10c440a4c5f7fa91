#!/usr/bin/env bash
# hygrolog --headless publishing to Debian's mosquitto, both inside the private network of
# tests/support/run_in_netns.sh (the broker on its 127.0.0.1): discovery configs, a state
# message per stored reading with the stored values, an alarm message per alarm record,
# availability, online/offline status; the broker stopped for 30 s while the simulated
# sensors keep answering loses and repeats nothing; SIGKILL leaves "offline" by the will.
set -uo pipefail
. "$(dirname "$0")/../soak/lib.sh"
BIN=$1
SIM=$2
EXPORT=$3
readonly N=2 PORT=18883 PREFIX=hygrolog/test OUTAGE_SECONDS=30
here=$(cd "$(dirname "$0")" && pwd)

command -v mosquitto > /dev/null || [ -x /usr/sbin/mosquitto ] || { echo "FAIL - mosquitto not installed"; exit 1; }
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)

root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

mkdir -p "$root/broker"
cat > "$root/broker.conf" <<CONF
listener $PORT 127.0.0.1
allow_anonymous true
persistence true
persistence_location $root/broker/
# As root it would write its store as the user mosquitto, who may not enter our folder.
user root
CONF
broker_up() { "$MOSQUITTO" -c "$root/broker.conf" >> "$root/broker.log" 2>&1 & broker=$!; }
listening() { mosquitto_pub -h 127.0.0.1 -p $PORT -t probe -n 2>/dev/null; }
broker_up
wait_until 10 listening || { echo "FAIL - broker did not start"; exit 1; }
# A persistent session (-c) at QoS 1: what comes while the broker is back but this client is
# not yet, is kept for it.
mosquitto_sub -h 127.0.0.1 -p $PORT -q 1 -c -i station-mqtt-test -t "$PREFIX/#" -t 'homeassistant/#' \
  -F '%r %t %p' > "$root/sub.log" 2> "$root/sub.err" &

# The README's example subscription, as it is written there, pointed at this broker.
readme_sub=$(grep -m1 "^mosquitto_sub -h broker.example " "$here/../../README.md")
[ -n "$readme_sub" ] || { echo "FAIL - README has no example subscription"; exit 1; }
# exec: the job is the subscriber itself, so the exit trap stops it.
eval "exec ${readme_sub/broker.example/127.0.0.1 -p $PORT}" > "$root/readme-sub.log" 2>&1 &

run_sim "$root/sim.log" --count $N --fixed 1001=50.0,-45.0 # sensor 1 below its -40 ℃ low limit
wait_until 10 has_line "$root/sim.log" "ready $N sensors" || { echo "FAIL - simulator not ready"; exit 1; }

home=$root/home
data=$home/Veltrix/Hygrolog
mkdir -p "$data"
write_settings "$data/Settings.ini" UDP 1 "" $N \
  "[MQTT]\nEnabled=1\nHost=127.0.0.1\nPort=$PORT\nPrefix=$PREFIX\nUser=\nPassword=\n"
start() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HYGROLOG_HOME="$home" "$BIN" --headless \
    >> "$root/station.out" 2>&1 &
  station=$!
}
states() { grep -c "^0 $PREFIX/$1/state " "$root/sub.log"; }
records() { count_records "$data/$(sensor_name "$1")"; }

start
publishing() { (($(states 001001) >= 3 && $(states 001002) >= 3)); }
check "state messages arrive for both sensors" wait_until "$STALL_SECONDS" publishing

# What the README shows: "<topic> <payload>" lines, the state a JSON object.
readme_lines() {
  grep -q "^$PREFIX/001001/availability \(online\|offline\)$" "$root/readme-sub.log" &&
    grep -q "^$PREFIX/status online$" "$root/readme-sub.log" &&
    grep "^$PREFIX/001002/state " "$root/readme-sub.log" | head -1 | cut -d' ' -f2- |
    python3 -c 'import json, sys; s = json.load(sys.stdin); sys.exit(0 if {"time", "humidity", "temperature", "valid", "dew_point"} <= set(s) else 1)'
}
check "the README's subscription shows status, availability and states" wait_until 30 readme_lines

kill -TERM "$broker"; wait "$broker" 2>/dev/null
before=$(records 2)
sleep "$OUTAGE_SECONDS" # the sensors keep answering while the broker is away
stored_meanwhile() { (($(records 2) - before >= OUTAGE_SECONDS / 2)); }
check "readings stored while the broker was away" wait_until "$STALL_SECONDS" stored_meanwhile
broker_up
check "broker back" wait_until 10 listening
caught_up() { local s=$(records 2); (($(states 001002) >= s - 1)); }
check "the queued readings arrive" wait_until "$STALL_SECONDS" caught_up

stop_station "$station" 60
check "SIGTERM closes with 0" test "$STOP_RC" = 0
said_since() { tail -n +$(($1 + 1)) "$root/sub.log" | grep -q "^0 $PREFIX/status $2\$"; }
check "offline said at the close" wait_until 10 said_since 0 offline
# What a client that comes later is given: the retained messages only (the status, each
# sensor's availability and its three discovery configs).
mosquitto_sub -h 127.0.0.1 -p $PORT -t "$PREFIX/#" -t 'homeassistant/#' --retained-only -C $((1 + 4 * N)) \
  -W 60 -F '%r %t %p' > "$root/retained.log" 2>/dev/null
"$EXPORT" --data-path "$data" --all --from 2000-01-01 --to 2100-01-01 -o "$root/export.csv"
for i in $(seq 1 $N); do
  name=$(sensor_name "$i")
  f=$data/$name/Alarm.txt
  echo "$name $([ -f "$f" ] && head -c 13 "$f" | sed -E 's/Count=0*([0-9]+).*/\1/' | tr -d '\r\n' || echo 0)"
done > "$root/alarms.txt"
if python3 "$here/station_mqtt_check.py" "$root/sub.log" "$root/export.csv" "$root/alarms.txt" "$PREFIX" \
  "$root/retained.log"; then
  pass "published as stored"
else
  fail "published as stored"
fi
check "the log names the broker" bash -c "cat '$data'/Log/Log*.txt | grep -q 'MQTT Svr: 127.0.0.1:$PORT'"

# Killed: the broker says offline for it (the will).
lines=$(wc -l < "$root/sub.log")
start
check "online again after a start" wait_until "$STALL_SECONDS" said_since "$lines" online
kill -KILL "$station"; wait "$station" 2>/dev/null
check "SIGKILL: offline by the will" wait_until 30 said_since "$lines" offline

kill -TERM "$broker" 2>/dev/null; wait "$broker" 2>/dev/null
finish "station MQTT"
