#!/usr/bin/env bash
# Starts and stops the real station offscreen with a private HYGROLOG_HOME and checks
# what it leaves on disk. The settings checksum is verified independently (iconv, awk,
# md5sum), and a settings file is also written that way, as another writer would.
set -uo pipefail
. "$(dirname "$0")/../../scripts/settings-file.sh"

BIN=$1
# The station talks to the network from its first second: keep it in a namespace of its own.
if [ -z "${HYGRO_PRIVATE_NETNS:-}" ]; then
  export HYGRO_PRIVATE_NETNS=1
  if [ "$(id -u)" = 0 ]; then exec unshare -n -- bash "$0" "$@"; fi
  if unshare -rn true 2>/dev/null; then exec unshare -rn -- bash "$0" "$@"; fi
  echo "SKIP: cannot create a private network namespace"; exit 77
fi
export QT_QPA_PLATFORM=offscreen
export HYGROLOG_AUTO_ANSWER=ok
failures=0
pass() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

root=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$root"' EXIT

# The file's text without its [md5] section, as UTF-8.
strip_md5() {
  iconv -f UTF-16LE -t UTF-8 < "$1" | awk '
    /^\[/ { skip = (tolower($0) ~ /^\[md5\]/) }
    !skip { print }' ORS='\n' RS='\n'
}
stored_md5() { iconv -f UTF-16LE -t UTF-8 < "$1" | awk '/^\[md5\]/{m=1;next} /^\[/{m=0} m && /^v=/{sub(/^v=/,""); sub(/\r$/,""); print}'; }
md5_verifies() {
  local f=$1 want got
  want=$(stored_md5 "$f")
  got=$(strip_md5 "$f" | iconv -f UTF-8 -t UTF-16LE | md5sum | cut -d' ' -f1)
  [ -n "$want" ] && [ "$want" = "$got" ]
}

# Starts the station for home $1, output to $2; waits until the log (in data folder $3,
# by default the settings folder) shows the tables. A previous run's log does not count:
# the station deletes it at start.
start_station() {
  local old f log=${3:-$1/Veltrix/Hygrolog}/Log
  old=$(ls "$log" 2>/dev/null)
  HYGROLOG_HOME=$1 "$BIN" > "$2" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    for f in "$log"/Log*.txt; do
      [ -e "$f" ] || continue
      grep -qxF "$(basename "$f")" <<<"$old" && continue
      grep -qs "Tree Init" "$f" && return 0
    done
    kill -0 $pid 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
stop_station() { # signal
  kill -"$1" $pid
  for _ in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  wait $pid
}
log_lines() { cat "$1"/Veltrix/Hygrolog/Log/Log*.txt | cut -c25- | tr -d '\r'; }

echo "# first start"
home=$root/first
data=$home/Veltrix/Hygrolog
check "station starts" start_station "$home" "$root/first.out"
check "settings file created with the chosen command port" bash -c "iconv -f UTF-16LE -t UTF-8 < '$data/Settings.ini' | tr -d '\r' | grep -qE '^LocalPortForCmd=[1-9][0-9]*$'"
check "settings file verifies while running" md5_verifies "$data/Settings.ini"
check "settings file is private" test "$(stat -c %a "$data/Settings.ini")" = "600"
check "demoFile.kvp created empty" test -f "$data/demoFile.kvp" -a ! -s "$data/demoFile.kvp"
check "one log file" test "$(ls "$data/Log" | wc -l)" = 1
before=$(cd "$data" && find . -path ./Log -prune -o -type f -print0 | sort -z | xargs -0 md5sum)
HYGROLOG_HOME=$home timeout 120 "$BIN" > "$root/second.out" 2>&1
check "second instance exits 0" test $? -eq 0
check "second instance is refused" grep -q "hygrolog message: Can't run too many this App!" "$root/second.out"
after=$(cd "$data" && find . -path ./Log -prune -o -type f -print0 | sort -z | xargs -0 md5sum)
check "second instance touched no file" test "$before" = "$after"
stop_station TERM
check "SIGTERM exits 0" test $? -eq 0
expected_start=$'App start!\nDev Init Success!\nPic Init Success!\nLumo Init Success!\nNet Init Success!\nTable Init Success!\nTree Init Success!'
check "log begins with App start! and the six table lines" test "$(log_lines "$home" | head -7)" = "$expected_start"
check "log ends with App end!" test "$(log_lines "$home" | tail -1)" = "App end!"
check "checksum verifies after exit" md5_verifies "$data/Settings.ini"
check "counts written" bash -c "iconv -f UTF-16LE -t UTF-8 < '$data/Settings.ini' | grep -q '^Tcount=0'"

echo "# a log folder that also holds the operator's files"
home=$root/userlog
data=$home/Veltrix/Hygrolog
mkdir -p "$data/Log/kept"
for f in Log2001-01-01_00-00-00_000.txt Log2001-01-02_00-00-00_000.txt; do echo old > "$data/Log/$f"; done
echo mine > "$data/Log/notes.txt"
echo mine > "$data/Log/kept/Log2001-01-01_00-00-00_000.txt"
check "station starts on it" start_station "$home" "$root/userlog.out"
check "earlier logs deleted" test ! -e "$data/Log/Log2001-01-01_00-00-00_000.txt" -a ! -e "$data/Log/Log2001-01-02_00-00-00_000.txt"
check "the operator's file kept" test "$(cat "$data/Log/notes.txt")" = mine
check "the operator's folder kept" test "$(cat "$data/Log/kept/Log2001-01-01_00-00-00_000.txt")" = mine
check "one log of this run" test "$(ls "$data/Log" | grep -c '^Log.*\.txt$')" = 1
stop_station TERM
check "it exits 0" test $? -eq 0

echo "# two starts whose environments differ, on one settings file"
home=$root/envs
data=$home/Veltrix/Hygrolog
mkdir -p "$root/run-a" "$root/run-b"
chmod 700 "$root/run-a" "$root/run-b"
# Where the lock used to be: a file named by the settings path's digest.
old_lock=hygrolog-$(printf '%s' "$data/Settings.ini" | md5sum | cut -c1-16).lock
XDG_RUNTIME_DIR=$root/run-a start_station "$home" "$root/envs1.out"
check "first start runs" kill -0 $pid
check "its lock file lies beside the settings file" test -f "$data/.Settings.ini.lock"
XDG_RUNTIME_DIR=$root/run-b HYGROLOG_HOME=$home timeout 120 "$BIN" > "$root/envs2.out" 2>&1
check "second start exits 0" test $? -eq 0
check "second start is refused" grep -q "hygrolog message: Can't run too many this App!" "$root/envs2.out"
check "first start still runs" kill -0 $pid
check "nothing in either runtime folder" test -z "$(find "$root/run-a" "$root/run-b" -mindepth 1)"
check "no lock file in /tmp" test ! -e "/tmp/$old_lock"
stop_station TERM
check "first start exits 0" test $? -eq 0
check "no lock file left" test ! -e "$data/.Settings.ini.lock"

echo "# no folder for the settings at all"
mkdir -p "$root/cwd"
(cd "$root/cwd" && env -u HOME -u XDG_DATA_HOME -u HYGROLOG_HOME "$BIN" > "$root/nohome.out" 2> "$root/nohome.err")
check "exits non-zero" test $? -ne 0
check "says why on stderr" grep -q "HYGROLOG_HOME" "$root/nohome.err"
check "creates nothing" test -z "$(ls -A "$root/cwd")"

echo "# a device list written by another writer; a killed station"
home=$root/seeded
data=$home/Veltrix/Hygrolog
mkdir -p "$data"
to_profile > "$data/Settings.ini" <<'INI'
[LSensor]
Rcount=1
Tcount=2
[1]
name=Cold room
FolderName=cold
HMax=8.0
DeviceIPandPort=198.18.0.20:5000
No=7
[2]
Serial=000042
INI
seal_profile "$data/Settings.ini"
check "seeded station starts" start_station "$home" "$root/seeded1.out"
check "seeded file passes the check" bash -c "! grep -q 'MD5 failed' '$root/seeded1.out'"
stop_station KILL
check "restart after SIGKILL" start_station "$home" "$root/seeded2.out"
check "killed station's file still passes the check" bash -c "! grep -q 'MD5 failed' '$root/seeded2.out'"
check "device list loaded" bash -c "cat '$data'/Log/Log*.txt | grep -q 'Dev0 Set Name:Cold room Success!'"
check "found sensor loaded" bash -c "cat '$data'/Log/Log*.txt | grep -q 'Dev1 Set Serial:000042 Success!'"
stop_station TERM
check "seeded SIGTERM exits 0" test $? -eq 0
check "seeded checksum verifies" md5_verifies "$data/Settings.ini"
check "device list written back" bash -c "iconv -f UTF-16LE -t UTF-8 < '$data/Settings.ini' | tr -d '\r' | grep -qx 'DeviceIPandPort=198.18.0.20:5000'"
check "limit written with one decimal" bash -c "iconv -f UTF-16LE -t UTF-8 < '$data/Settings.ini' | tr -d '\r' | grep -qx 'HMax=8.0'"

echo "# a tampered and a garbage settings file"
for kind in tampered garbage; do
  home=$root/$kind
  data=$home/Veltrix/Hygrolog
  mkdir -p "$data"
  if [ $kind = tampered ]; then
    to_profile > "$data/Settings.ini" <<'INI'
[LSensor]
Rcount=1
Tcount=1
[1]
name=Lab
INI
    seal_profile "$data/Settings.ini"
    # One changed byte after sealing.
    printf 'X' | dd of="$data/Settings.ini" bs=1 seek=10 conv=notrunc status=none
    want="File:settings.ini check with MD5 failed2!"
  else
    head -c 4097 /dev/urandom > "$data/Settings.ini"
    want="File:settings.ini check with MD5 failed1!"
  fi
  cp "$data/Settings.ini" "$root/$kind.orig"
  check "$kind: station starts" start_station "$home" "$root/$kind.out"
  check "$kind: rejected with its message" grep -qF "hygrolog message: $want" "$root/$kind.out"
  check "$kind: rejected file kept" cmp -s "$data/Settings.ini.rejected" "$root/$kind.orig"
  check "$kind: starts with an empty device list" bash -c "! grep -q 'Dev0 Set' '$data'/Log/Log*.txt"
  stop_station TERM
  check "$kind: exits 0" test $? -eq 0
  check "$kind: new file verifies" md5_verifies "$data/Settings.ini"
done

echo "# two stations, each with its own settings, naming the same data folder"
shared=$root/shared-data
mkdir -p "$shared/S1/2024/5/17" "$root/one/Veltrix/Hygrolog" "$root/two/Veltrix/Hygrolog"
printf '01 +45.6,+23.4\r\n' > "$shared/S1/2024/5/17/9.cvs"
to_profile > "$root/one/Veltrix/Hygrolog/Settings.ini" <<INI
[Data]
Path=$shared
INI
seal_profile "$root/one/Veltrix/Hygrolog/Settings.ini"
cp "$root/one/Veltrix/Hygrolog/Settings.ini" "$root/two/Veltrix/Hygrolog/Settings.ini"
check "first station starts" start_station "$root/one" "$root/one.out" "$shared"
check "it holds the data folder's lock file" test -f "$shared/.hygrolog.lock"
first=$pid
shared_files() { (cd "$shared" && find . -path ./Log -prune -o -type f -print0 | sort -z | xargs -0 md5sum); }
history_before=$(shared_files)
log_before=$(ls "$shared/Log")
HYGROLOG_HOME=$root/two timeout 120 "$BIN" > "$root/two.out" 2>&1
check "second station exits 1" test $? -eq 1
check "second station says why" grep -qF "hygrolog message: The data folder $shared is in use by another Hygrolog station. This station does not start." "$root/two.out"
check "first station still runs" kill -0 $first
check "history intact" test "$history_before" = "$(shared_files)"
log_kept() { test "$log_before" = "$(ls "$shared/Log")" && grep -qs 'Tree Init' "$shared"/Log/Log*.txt; }
check "first station's log kept" log_kept
stop_station TERM
check "first station exits 0" test $? -eq 0
check "no lock file left" test ! -e "$shared/.hygrolog.lock"
check "second station starts once the first has gone" start_station "$root/two" "$root/two-again.out" "$shared"
stop_station TERM
check "second station exits 0" test $? -eq 0
check "history still intact" test -f "$shared/S1/2024/5/17/9.cvs"

if [ $failures -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all station start/stop checks passed"
