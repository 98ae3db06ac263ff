#!/usr/bin/env bash
# Long fuzzing runs outside CI: gives each fuzz target a budget of CPU time (not wall time, so a
# busy machine only makes the campaign slower), in chunks that resume from the target's growing
# corpus. Stop it at any point and run it again: it picks up where the ledger says it stopped.
#
#   bash scripts/fuzz_campaign.sh [--minutes N] [--chunk SECONDS] [--work DIR] [TARGET...]
#
# --minutes: CPU minutes per target (default 30). --chunk: wall seconds per run (default 300).
# --work: corpora, findings and the ledger (default $HOME/.cache/veltramonic-fuzz).
# Targets default to every program the fuzz preset builds. Prints a table at the end: target,
# CPU seconds, executions, new corpus files, findings (files under WORK/findings/TARGET).
set -uo pipefail
cd "$(dirname "$0")/.."

minutes=30
chunk=300
work=${HOME:-/root}/.cache/veltramonic-fuzz
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --chunk) chunk=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

cmake --preset fuzz >/dev/null && cmake --build build-fuzz -j2 || exit 1
if [ ${#targets[@]} -eq 0 ]; then
  for program in build-fuzz/fuzz/*_fuzz; do
    [ -x "$program" ] && targets+=("$(basename "$program")")
  done
fi

# The ledger: one line per finished chunk: target, CPU seconds, executions, exit status.
mkdir -p "$work"
ledger=$work/ledger.tsv
touch "$ledger"
cpu_spent() { awk -v t="$1" '$1 == t { s += $2 } END { printf "%d", s }' "$ledger"; }
execs_done() { awk -v t="$1" '$1 == t { s += $3 } END { printf "%d", s }' "$ledger"; }

budget=$((minutes * 60))
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  findings=$work/findings/$target
  mkdir -p "$corpus" "$findings"
  dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=("-dict=fuzz/dict/$target.dict")
  while [ "$(cpu_spent "$target")" -lt "$budget" ]; do
    # The last run covers only what the budget still lacks (a run's CPU time falls a little
    # short of its wall time, so full chunks alone would end with a nearly wasted extra one).
    run=$((budget - $(cpu_spent "$target")))
    [ "$run" -gt "$chunk" ] && run=$chunk
    [ "$run" -lt 10 ] && run=10
    log=$work/$target.last.log
    times=$work/$target.times
    # Seeds are read each run (read-only); new inputs go to the work corpus only.
    nice -n 19 /usr/bin/time -o "$times" -f "%U %S" \
      "build-fuzz/fuzz/$target" -max_total_time="$run" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$findings/" "${dict[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1
    status=$?
    cpu=$(awk 'END { printf "%d", $1 + $2 }' "$times")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    printf '%s\t%s\t%s\t%s\n' "$target" "$cpu" "${execs:-0}" "$status" >>"$ledger"
    echo "$target: +${cpu}s CPU, +${execs:-0} executions, exit $status"
    if [ "$status" -ne 0 ]; then
      echo "$target: stopped with a finding; see $log and $findings" >&2
      break
    fi
  done
done

printf '\n%-24s %8s %12s %8s %8s\n' target cpu_s executions corpus findings
for target in "${targets[@]}"; do
  printf '%-24s %8s %12s %8s %8s\n' "$target" "$(cpu_spent "$target")" "$(execs_done "$target")" \
    "$(find "$work/corpus/$target" -type f 2>/dev/null | wc -l)" \
    "$(find "$work/findings/$target" -type f 2>/dev/null | wc -l)"
done
