#!/usr/bin/env bash
# The SMTP server goes away for two mail intervals while a sensor is in alarm: the status
# bar shows the failure meanwhile, and once the server is back every alarm line raised
# before and during the outage arrives in a mail. The server is the test peer of
# tests/mail/peer on 127.0.0.1 (skipped without Node.js and its package).
set -uo pipefail
. "$(dirname "$0")/lib.sh"
BIN=$1
SIM=$2
PEER_DIR=${HYGROLOG_SMTP_PEER:-$(dirname "$0")/../mail/peer}
readonly SMTP_PORT=2525 MINUTE_MS=1000 # a 5-minute mail interval lasts 5 s

command -v node > /dev/null || { echo "SKIP - node not found"; exit 77; }
[ -d "$PEER_DIR/node_modules/smtp-server" ] || { echo "SKIP - npm ci --prefix tests/mail/peer"; exit 77; }

root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

# start_peer LOG: the SMTP peer on 127.0.0.1:$SMTP_PORT ($PEER). It ends when its input does.
start_peer() {
  sleep 600 | node "$PEER_DIR/smtp_peer.js" --port "$SMTP_PORT" --user alarm@hygrolog.test --pass pw \
    > "$1" 2>&1 &
  PEER=$!
  wait_until 20 has_line "$1" "PORT $SMTP_PORT" || { echo "FAIL - SMTP peer did not start"; cat "$1"; exit 1; }
}
# The alarm lines in the bodies of every message a peer received, without CR.
delivered() {
  grep $'^MESSAGE\t' "$1" | cut -f6 | while read -r data; do echo "@@"; base64 -d <<<"$data"; echo; done |
    tr -d '\r' | awk '/^@@$/ {body = 0; next} body && /， H=/ {print} /^$/ {body = 1}'
}
count_of() { station_log "$data" | grep -cxF -- "$1"; }
probe_says() { grep -qF -- "$1" "$root/probe.json" 2>/dev/null; }
probe_clear() { grep -qF '"name":"mailStatus","text":""' "$root/probe.json" 2>/dev/null; }

run_sim "$root/sim.log" --count 1 --fixed 1001=50.0,-45.0 # below the -40 ℃ low limit: an alarm a poll
wait_until 5 has_line "$root/sim.log" "ready 1 sensors" || { echo "FAIL - simulator not ready"; exit 1; }

home=$root/home
data=$home/Veltrix/Hygrolog
mkdir -p "$data"
write_settings "$data/Settings.ini" UDP 1 "" 1 \
  "[AlarmMail]\nSmtpServer=127.0.0.1\nSmtpServerPort=$SMTP_PORT\nMailTo=ops@example.test\nUser=alarm@hygrolog.test\nPassword=pw\nTime=5\n"

start_peer "$root/peer1.log"
HYGROLOG_HOME=$home HYGROLOG_MAIL_MINUTE_MS=$MINUTE_MS HYGROLOG_UI_PROBE=$root/probe.json \
  "$BIN" > "$root/station.out" 2>&1 &
station=$!

check "a first alarm mail arrives" wait_until "$STALL_SECONDS" has_line "$root/peer1.log" $'MESSAGE\t'
kill -TERM "$PEER" # not waited for: `wait` would wait for its whole pipeline
peer_gone() { ! alive "$PEER"; }
wait_until 10 peer_gone || { echo "FAIL - SMTP peer did not end"; exit 1; }
failed_before=$(count_of "Mail was Failed.")
check "two mails fail while the server is down" \
  wait_until "$STALL_SECONDS" at_least $((failed_before + 2)) count_of "Mail was Failed."
check "the status bar shows the failure" \
  wait_until 10 probe_says "Alarm mail failed: Function connect failed: Connection refused (127.0.0.1:$SMTP_PORT)"

start_peer "$root/peer2.log"
check "a mail arrives once the server is back" wait_until "$STALL_SECONDS" has_line "$root/peer2.log" $'MESSAGE\t'
check "the status bar is clear again" wait_until 20 probe_clear
stop_station "$station" 60
check "SIGTERM closes with 0" test "$STOP_RC" = 0

# The alarm lines of every mail that failed, from the station's log.
station_log "$data" | tr -d '\r' |
  awk '/^Contect:/ {n = 0; collecting = 1; next}
       /^Send e-mail Start/ {collecting = 0; next}
       collecting && /， H=/ {lines[n++] = $0}
       /^Mail was Failed\./ {for (k = 0; k < n; k++) print lines[k]; n = 0}' | sort -u > "$root/failed.txt"
delivered "$root/peer2.log" | sort -u > "$root/delivered.txt"
echo "# alarm lines in failed mails: $(wc -l < "$root/failed.txt"), delivered after the outage: $(wc -l < "$root/delivered.txt")"
check "alarm lines were raised during the outage" test "$(wc -l < "$root/failed.txt")" -ge 2
missing=$(comm -23 "$root/failed.txt" "$root/delivered.txt")
check "every line of a failed mail arrives once the server is back" test -z "$missing"
[ -n "$missing" ] && echo "# missing: $missing"
finish "mail outage"
