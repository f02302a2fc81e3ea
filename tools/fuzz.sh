#!/usr/bin/env bash
# Builds the two libFuzzer targets with clang++ (the fuzz preset, in build/fuzz) and runs both
# at once, each for FUZZ_SECONDS (default 60), from the seeds in fuzz/corpus/. Fails on any
# finding; the input that caused it is left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build=build/fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mkdir -p "$build/findings"
# The two run side by side, each on a processor of its own where there are two, so that CI
# waits FUZZ_SECONDS once; their reports are read once both have ended.
entries=(fuzz_run:run:4096 fuzz_table:table:2048)
pids=()
for entry in "${entries[@]}"; do
  IFS=: read -r target seeds max_len <<<"$entry"
  work="$build/corpus/$seeds"
  mkdir -p "$work"
  echo "== $target: ${seconds}s, -max_len=$max_len"
  # A whole input file wants room for a few blocks; a pair of tables needs less.
  "$build/fuzz/$target" "$work" "fuzz/corpus/$seeds" -dict=fuzz/tablejoin.dict \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" >"$build/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!entries[@]}"; do
  target=${entries[i]%%:*}
  log="$build/$target.log"
  echo "== $target"
  if ! wait "${pids[i]}"; then
    status=1
    echo "FINDING in $target (see $log):"
    grep -E 'ERROR|violated|SUMMARY|Test unit written' "$log" || tail -n 30 "$log"
  fi
  # The last progress line holds coverage (cov:, ft:) and speed; the final stats the average.
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
done
exit "$status"
