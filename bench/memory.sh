#!/usr/bin/env bash
# Peak memory of tablejoin on the workloads and memory cases of gen.py, with sqlite3's beside on
# the workloads, and another build's beside when OLD names one.
#
#   bench/memory.sh
#
# Environment: SCALE (default 1), BUILD (the build directory of the bench preset, default
# build/bench), OLD (the binary of another tablejoin build to measure beside, default none),
# WORKLOADS (default all of gen.py's), CASES (default all of gen.py's memory cases).
#
# Each program runs once under GNU time, whose largest resident set (%M) is the figure; memory
# does not vary from run to run as time does. The Markdown table goes to stdout and to
# $BUILD/bench-out/memory.md, followed by the goals that were missed:
# - every workload: at most 1.5 x its input + 8 MiB; chain and chain4: at most sqlite3's;
# - cross3 (a 3000 x 3000 cross product before a selective table): within 16 MiB of cross3_bc,
#   the join of the last two tables alone, and a run under `ulimit -v 200000` that succeeds;
# - many_tables: at most 250 bytes a table beyond the input;
# - long_row: at most 2.5 x the line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
scale=${SCALE:-1}
workloads=${WORKLOADS:-fact_dim one_to_one chain cross wide random_key chain4}
cases=${CASES:-cross3 cross3_bc many_tables unlisted long_row long_preamble}
build=${BUILD:-$root/build/bench}
old=${OLD:-}
data=$build/bench-data/memory-$scale
out=$build/bench-out

if ! command -v sqlite3 > /dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sqlite3 > /dev/null
fi
if [[ ! -x /usr/bin/time ]]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time > /dev/null
fi

(cd "$root" && cmake --preset bench -B "$build" > /dev/null && cmake --build "$build" -j2 --target tablejoin > /dev/null)
tablejoin=$build/tablejoin
mkdir -p "$data" "$out"

# peak_kib COMMAND...: runs COMMAND and prints its largest resident set in KiB.
peak_kib() {
  /usr/bin/time -f "%M" -o "$out/memory.last" "$@" > /dev/null
  cat "$out/memory.last"
}

mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

results=$out/memory.md
goals=$out/memory-goals.md
: > "$goals"
{
  echo "Scale $scale: largest resident set (MiB) of one run each."
  echo
  echo "| input | input MiB | tablejoin | ${old:+old build | }sqlite3 | tablejoin/input |"
  echo "|---|---:|---:|---:|${old:+---:|}---:|"
} > "$results"

declare -A peak
# shellcheck disable=SC2086 # the names are lists of words
python3 "$root/bench/gen.py" --scale "$scale" --out "$data" $workloads $cases
for name in $workloads $cases; do
  echo "measuring $name" >&2
  input=$data/$name.txt
  in_bytes=$(stat -c %s "$input")
  tj=$(peak_kib "$tablejoin" "$input" "$out/memory.out")
  peak[$name]=$tj
  old_cell=
  [[ -z $old ]] || old_cell="$(mib "$(peak_kib "$old" "$input" "$out/memory.out")") | "
  sq_cell=-
  sq=
  if [[ " $workloads " == *" $name "* ]]; then
    python3 "$root/bench/gen.py" csv "$input" "$out/memory-csv"
    sq=$(peak_kib sqlite3 -batch -init /dev/null < "$out/memory-csv/query.sql")
    sq_cell=$(mib "$sq")
    rm -rf "$out/memory-csv"
  fi
  rm -f "$out/memory.out"
  awk -v n="$name" -v ib="$in_bytes" -v tj="$tj" -v oc="$old_cell" -v sq="$sq_cell" 'BEGIN {
      printf "| %s | %.2f | %.1f | %s%s | %.2f |\n", n, ib / 1048576, tj / 1024, oc, sq,
        tj * 1024 / ib
    }' >> "$results"

  miss() { echo "- $name: $*" >> "$goals"; }
  limit=$(((in_bytes * 3 / 2 + (8 << 20)) / 1024))
  if [[ " $workloads " == *" $name "* && $tj -gt $limit ]]; then
    miss "$(mib "$tj") MiB > 1.5 x input + 8 MiB = $(mib "$limit") MiB"
  fi
  if [[ ($name == chain || $name == chain4) && -n $sq && $tj -gt $sq ]]; then
    miss "$(mib "$tj") MiB > sqlite3's $(mib "$sq") MiB"
  fi
  case $name in
    many_tables)
      tables=$(awk -v s="$scale" 'BEGIN {n = int(1000000 * s + 0.5); print n < 1 ? 1 : n}')
      per_table=$(((tj * 1024 - in_bytes) / tables))
      echo "many_tables: $per_table bytes a table beyond the input" >> "$results.notes"
      [[ $per_table -le 250 ]] || miss "$per_table bytes a table beyond the input > 250"
      ;;
    long_row)
      [[ $((tj * 1024)) -le $((in_bytes * 5 / 2)) ]] || miss "$(mib "$tj") MiB > 2.5 x the line"
      ;;
    cross3)
      if ! (ulimit -v 200000 && "$tablejoin" "$input" "$out/memory.out" 2> /dev/null); then
        miss "fails under ulimit -v 200000"
      fi
      rm -f "$out/memory.out"
      ;;
  esac
done
if [[ -n ${peak[cross3]:-} && -n ${peak[cross3_bc]:-} &&
  ${peak[cross3]} -gt $((peak[cross3_bc] + 16 * 1024)) ]]; then
  echo "- cross3: $(mib "${peak[cross3]}") MiB > cross3_bc's $(mib "${peak[cross3_bc]}") MiB + 16 MiB" >> "$goals"
fi
if [[ -f $results.notes ]]; then
  echo >> "$results"
  cat "$results.notes" >> "$results"
  rm -f "$results.notes"
fi
cat "$results"
echo
if [[ -s $goals ]]; then cat "$goals"; else echo "Every case meets its memory goal."; fi
