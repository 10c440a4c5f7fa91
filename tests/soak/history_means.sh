#!/usr/bin/env bash
# The real station stores ramping readings, sensor errors among them, on a faked clock
# (libfaketime) that crosses the end of a year while it runs, then finds the next day over
# after a night switched off, then is restarted in the middle of an hour. The files are
# read as an operator's own script would read them: every hour file's head must be the
# mean of its valid records rounded once, and every finished day, month and year must get
# its Avg.cvs from the first reading after its end.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
BIN=$1
SIM=$2
readonly N=3

root=$(mktemp -d)
data=$root/data
home=$root/home
mkdir -p "$data" "$home/Veltrix/Hygrolog"
cleanup() {
  kill $(jobs -p) 2>/dev/null; wait 2>/dev/null
  [ -n "${HYGROLOG_KEEP:-}" ] && echo "kept $root" || rm -rf "$root"
}
trap cleanup EXIT
write_settings "$home/Veltrix/Hygrolog/Settings.ini" UDP 1 "$data" $N

# Ramps that cross zero and move by more than the rounding every poll, with errors:
# both values (every 7th poll of S01), humidity only (every 5th of S03), temperature
# only (every 11th of S03).
python3 - "$root/ramp.txt" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    for k in range(600):
        h, t = 30.0 + 0.1 * k, -3.0 + 0.1 * k
        if k % 7 == 3:
            h, t = 99.9, 80.0
        out.write(f"1001 {h:.1f} {t:.1f}\n")
        out.write(f"1002 {70.0 - 0.13 * k:.1f} {20.0 + 0.07 * k:.1f}\n")
        h, t = 45.0 + (k % 9) * 0.35, -10.0 - 0.05 * k
        if k % 5 == 0:
            h = 99.9
        if k % 11 == 0:
            t = 85.0
        out.write(f"1003 {h:.1f} {t:.1f}\n")
EOF

# An operator's own reading of the files (Decimal, rounded half up):
#   heads FOLDER: one line per hour file whose head is not what its records give;
#   avg FILE...: "Averg=<h>,<t>" averaging the means in the given heads or Avg files.
cat > "$root/read_history.py" <<'EOF'
import os, re, sys
from decimal import Decimal, ROUND_HALF_UP

RECORD = re.compile(rb"\d\d:\d\d \d+ ([+-]\d+\.\d),([+-]\d+\.\d)\r\n")

def mean(values, none):
    if not values:
        return none
    m = (sum(values) / len(values)).quantize(Decimal("0.1"), rounding=ROUND_HALF_UP)
    return ("-" if m < 0 else "+") + f"{abs(m):04.1f}"

def heads(root):
    for folder, _, files in os.walk(root):
        for name in files:
            if not re.fullmatch(r"\d+\.cvs", name):
                continue
            data = open(os.path.join(folder, name), "rb").read()
            hum, tem = [], []
            for i in range(36, len(data) - 21, 22):
                m = RECORD.fullmatch(data[i:i + 22])
                if not m:
                    continue
                h, t = Decimal(m.group(1).decode()), Decimal(m.group(2).decode())
                if h < Decimal("99.9"):
                    hum.append(h)
                if t < Decimal("80.0"):
                    tem.append(t)
            want = f"Count={len(hum):04d},{len(tem):04d}\r\nAverg={mean(hum, '+99.9')},{mean(tem, '+80.0')}\r\n"
            if data[:36].decode(errors="replace") != want:
                print(f"{folder}/{name}: head {data[:36]!r}, records give {want!r}")

def avg(paths):
    hum, tem = [], []
    for path in paths:
        text = open(path, "rb").read().decode()
        counts = text[6:15].split(",") if text.startswith("Count=") else None
        h, t = text.split("Averg=")[1][:11].split(",")
        if Decimal(h) < Decimal("99.9") and (counts is None or int(counts[0]) > 0):
            hum.append(Decimal(h))
        if Decimal(t) < Decimal("80.0") and (counts is None or int(counts[1]) > 0):
            tem.append(Decimal(t))
    print(f"Averg={mean(hum, '+99.9')},{mean(tem, '+80.0')}", end="")

heads(sys.argv[2]) if sys.argv[1] == "heads" else avg(sys.argv[2:])
EOF
check_heads() { python3 "$root/read_history.py" heads "$1"; }
avg_of() { python3 "$root/read_history.py" avg "$@"; }

# start_station FAKED-START: the station on a clock starting at that local time. Only the
# wall clock is faked; timers and waits keep the real monotonic clock. The library is
# preloaded directly (the faketime command would stand between us and the station's pid).
faketime_lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -1)
[ -n "$faketime_lib" ] || { echo "FAIL - libfaketime is not installed (scripts/install-deps.sh)"; exit 1; }
start_station() {
  LD_PRELOAD=$faketime_lib FAKETIME="@$1" FAKETIME_DONT_FAKE_MONOTONIC=1 HYGROLOG_HOME=$home \
    "$BIN" >> "$root/station.out" 2>&1 &
  station=$!
}
records_in() { local f=$1; [ -f "$f" ] && echo $((($(stat -c %s "$f") - 36) / 22)) || echo 0; }
all_have() { # FILE-BELOW-SENSOR MIN-RECORDS
  local i
  for i in $(seq 1 $N); do at_least "$2" records_in "$data/$(sensor_name "$i")/$1" || return 1; done
}
all_exist() { local i; for i in $(seq 1 $N); do [ -f "$data/$(sensor_name "$i")/$1" ] || return 1; done; }
stop() {
  stop_station "$station" 60
  check "$1: station ended cleanly" test "$STOP_RC" = 0
}
heads_exact() {
  local i bad
  for i in $(seq 1 $N); do
    bad=$(check_heads "$data/$(sensor_name "$i")")
    [ -z "$bad" ] || { echo "$bad"; return 1; }
  done
}
# same_as_computed AVG-FILE SOURCES...: the Avg file says what the sources give.
same_as_computed() {
  local avg=$1; shift
  [ "$(cat "$avg" 2>/dev/null)" = "$(avg_of "$@")" ] || { echo "$avg: '$(cat "$avg" 2>/dev/null)' vs '$(avg_of "$@")'"; return 1; }
}

run_sim "$root/sim.log" --count $N --script "$root/ramp.txt"
wait_until 5 has_line "$root/sim.log" "ready $N sensors" || { echo "FAIL - simulator not ready"; exit 1; }

# ---- 1. Over the end of a year, running ----
start_station "2026-12-31 23:59:40"
check "year end: readings stored before midnight" wait_until "$STALL_SECONDS" all_have 2026/12/31/23.cvs 5
check "year end: readings stored after midnight" wait_until "$STALL_SECONDS" all_have 2027/1/1/0.cvs 8
stop "year end"
check "year end: every head is the exact mean of its valid records" heads_exact
for i in $(seq 1 $N); do
  s=$data/$(sensor_name "$i")
  check "year end: $(sensor_name "$i") day average" same_as_computed "$s/2026/12/31/Avg.cvs" "$s/2026/12/31/23.cvs"
  check "year end: $(sensor_name "$i") month average" same_as_computed "$s/2026/12/Avg.cvs" "$s/2026/12/31/Avg.cvs"
  check "year end: $(sensor_name "$i") year average" same_as_computed "$s/2026/Avg.cvs" "$s/2026/12/Avg.cvs"
  check "year end: $(sensor_name "$i") no average for the day running" test ! -e "$s/2027/1/1/Avg.cvs"
done
# S01's first hour holds sensor errors, which must not pull the mean up.
check "year end: errors left out of S01's day" test "$(cut -c7-11 "$data/S01/2026/12/31/Avg.cvs")" '<' "+40.0"

# ---- 2. Off for the rest of the day, on again the next morning ----
start_station "2027-01-02 08:00:00"
check "next morning: the day left behind gets its average" wait_until "$STALL_SECONDS" all_exist 2027/1/1/Avg.cvs
check "next morning: readings stored" wait_until "$STALL_SECONDS" all_have 2027/1/2/8.cvs 5
stop "next morning"
for i in $(seq 1 $N); do
  s=$data/$(sensor_name "$i")
  check "next morning: $(sensor_name "$i") day average" same_as_computed "$s/2027/1/1/Avg.cvs" "$s/2027/1/1/0.cvs"
  check "next morning: $(sensor_name "$i") month running, no average" test ! -e "$s/2027/1/Avg.cvs"
done

# ---- 3. Restarted within the hour: the head goes on from the records ----
before=$(records_in "$data/S01/2027/1/2/8.cvs")
start_station "2027-01-02 08:01:00"
check "restart: readings stored" wait_until "$STALL_SECONDS" all_have 2027/1/2/8.cvs $((before + 5))
stop "restart"
check "restart: every head is the exact mean of its valid records" heads_exact

finish "history means"
