#!/usr/bin/env bash
# run.sh BUILD_DIR [SECONDS]: every fuzz_* target in BUILD_DIR for SECONDS (20) each, starting
# from its seed corpus (copied, so the repo's seeds stay as they are). Prints each target's
# executions and executions per second; a crash prints its reproducer (base64) and fails.
# The seed is fixed (HYGROLOG_FUZZ_SEED, 1) so that a run repeats the last one's inputs: CI
# stays reproducible, and long exploring runs are made by hand with another seed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0 ran=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  corpus=$work/$name
  mkdir -p "$corpus" "$work/crash-$name"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$corpus/"
  log=$work/$name.log
  ran=$((ran + 1))
  if (cd "$work/crash-$name" && "$target" -seed="${HYGROLOG_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$corpus" > "$log" 2>&1); then
    execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
    echo "ok   - fuzz_$name: $execs executions, $rate per second"
  else
    failed=$((failed + 1))
    echo "FAIL - fuzz_$name"
    tail -n 60 "$log"
    for f in "$work/crash-$name"/*; do
      [ -f "$f" ] || continue
      echo "reproducer ${f##*/} (base64):"
      base64 -w 76 "$f" | head -n 200
    done
  fi
done
if ((ran == 0)); then echo "FAIL - no fuzz target in $build"; exit 1; fi
echo "fuzz: $((ran - failed)) passed, $failed failed"
((failed == 0))
