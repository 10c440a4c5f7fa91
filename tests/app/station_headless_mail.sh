#!/usr/bin/env bash
# hygrolog --headless with a sensor in alarm mails its alarm lines as the desktop station
# does, to the SMTP test peer of tests/mail/peer on 127.0.0.1 (skipped without Node.js and
# its package); the sensors are hygrolog-sim's inside the private network of
# tests/support/run_in_netns.sh.
set -uo pipefail
. "$(dirname "$0")/../soak/lib.sh"
BIN=$1
SIM=$2
PEER_DIR=${HYGROLOG_SMTP_PEER:-$(dirname "$0")/../mail/peer}
readonly SMTP_PORT=2526 MINUTE_MS=500

command -v node > /dev/null || { echo "SKIP - node not found"; exit 77; }
[ -d "$PEER_DIR/node_modules/smtp-server" ] || { echo "SKIP - npm ci --prefix tests/mail/peer"; exit 77; }

root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

# The alarm lines in the bodies of every message the peer received, without CR.
delivered() {
  grep $'^MESSAGE\t' "$1" | cut -f6 | while read -r data; do echo "@@"; base64 -d <<<"$data"; echo; done |
    tr -d '\r' | awk '/^@@$/ {body = 0; next} body && /， H=/ {print} /^$/ {body = 1}'
}
has_alarm_line() { delivered "$root/peer.log" | grep -q "^$(sensor_name 1)， .*， H=50.0%， T=-45.0"; }

run_sim "$root/sim.log" --count 1 --fixed 1001=50.0,-45.0 # below the -40 ℃ low limit: an alarm a poll
wait_until 5 has_line "$root/sim.log" "ready 1 sensors" || { echo "FAIL - simulator not ready"; exit 1; }

sleep 600 | node "$PEER_DIR/smtp_peer.js" --port "$SMTP_PORT" --user alarm@hygrolog.test --pass pw \
  > "$root/peer.log" 2>&1 &
wait_until 20 has_line "$root/peer.log" "PORT $SMTP_PORT" || { echo "FAIL - SMTP peer did not start"; exit 1; }

home=$root/home
data=$home/Veltrix/Hygrolog
mkdir -p "$data"
write_settings "$data/Settings.ini" UDP 1 "" 1 \
  "[AlarmMail]\nSmtpServer=127.0.0.1\nSmtpServerPort=$SMTP_PORT\nMailTo=ops@example.test\nUser=alarm@hygrolog.test\nPassword=pw\nTime=1\n"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u HYGROLOG_AUTO_ANSWER \
  HYGROLOG_HOME="$home" HYGROLOG_MAIL_MINUTE_MS=$MINUTE_MS "$BIN" --headless > "$root/station.out" 2>&1 &
station=$!

check "an alarm mail arrives" wait_until "$STALL_SECONDS" has_line "$root/peer.log" $'MESSAGE\t'
check "it holds the sensor's alarm line" wait_until "$STALL_SECONDS" has_alarm_line
stop_station "$station" 60
check "SIGTERM closes with 0" test "$STOP_RC" = 0
check "App end! last" test "$(station_log "$data" | tail -1)" = "App end!"
check "nothing was asked" bash -c '! grep -q "hygrolog message" "$1"' _ "$root/station.out"
finish "headless alarm mail"
