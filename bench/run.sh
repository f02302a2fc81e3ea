#!/usr/bin/env bash
# Times tablejoin against the two floor programs and SQLite's shell on the inputs of gen.py.
#
#   bench/run.sh                 every workload at SCALE, then the scaling sweep
#   COUNT=1 bench/run.sh         instruction counts of tablejoin and the raw floor instead
#
# Environment: SCALE (default 1, with COUNT=1 0.1), RUNS (timed runs per program, default 3),
# WORKLOADS (default all of gen.py), SWEEP_SCALES (default "0.25 0.5 1"; empty skips the sweep),
# SWEEP_WORKLOADS (default "fact_dim cross"), BUILD (the build directory of the bench preset,
# default build/bench), VERIFY (default 1: check that tablejoin's result rows are SQLite's, in
# any order; 0 skips it), COUNT (default 0; 1 counts instructions and times nothing).
#
# Each program runs RUNS times, all in turn, every other round in the opposite order, under GNU
# time; the table holds the median wall time and the largest resident set. The floor
# (floor.cpp) reads and echoes the input and writes as many lines and bytes as tablejoin; the raw
# floor (raw_floor.cpp) writes tablejoin's own output from memory, one write(2) a line, the least
# any run that flushes every line costs.
# Two more ratios are steadier under other load on the machine: best/best, of tablejoin's
# shortest wall time to the floor's (and raw best/best, to the raw floor's), since load only
# ever adds time; and the ratio of median CPU times (user + system). In the same rounds
# tablejoin and the raw floor also write to /dev/null, where a write(2) costs less than to a
# file: the second table sets tablejoin/raw floor there beside tablejoin/raw floor to a file,
# and shows what the program's own work costs where writes are cheap. The Markdown tables go to
# stdout and to $BUILD/bench-out/results.md, and a third sets the program's own work a line
# (engine_bench's BM_Run, with writing free) beside a write of a line to /dev/null, so that
# whether the work or the writes set the pace can be read on any machine; the sweep writes
# bench/scaling.dat and bench/scaling.png.
#
# COUNT=1 runs tablejoin and the raw floor once each under callgrind on every workload and
# prints callgrind's instruction totals (every thread's, user space only) and their ratio,
# figures that do not move with the machine's load, to stdout and to
# $BUILD/bench-out/instructions.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${COUNT:-0}
if [[ $count == 1 ]]; then scale=${SCALE:-0.1}; else scale=${SCALE:-1}; fi
runs=${RUNS:-3}
workloads=${WORKLOADS:-fact_dim one_to_one chain cross wide random_key chain4}
sweep_scales=${SWEEP_SCALES-0.25 0.5 1}
sweep_workloads=${SWEEP_WORKLOADS:-fact_dim cross}
build=${BUILD:-$root/build/bench}
data=$build/bench-data
out=$build/bench-out

need_package() {  # need_package COMMAND PACKAGE
  if ! command -v "$1" > /dev/null; then
    echo "installing $2" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" > /dev/null
  fi
}
if [[ $count == 1 ]]; then
  need_package valgrind valgrind
else
  need_package sqlite3 sqlite3
  need_package gnuplot gnuplot-nox
  if [[ ! -x /usr/bin/time ]]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time > /dev/null
  fi
fi

(cd "$root" && cmake --preset bench -B "$build" > /dev/null && cmake --build "$build" -j2 --target tablejoin floor raw_floor engine_bench > /dev/null)
tablejoin=$build/tablejoin
engine_bench=$build/bench/engine_bench
floor=$build/bench/floor
raw_floor=$build/bench/raw_floor
mkdir -p "$data" "$out"

# instructions COMMAND...: prints how many instructions COMMAND executes, callgrind's total over
# all its threads. Callgrind counts user space alone, so the cost of a write(2) is not in it.
# Callgrind's report comes through descriptor 3; COMMAND's standard error stays the caller's.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-fd=3 "$@" 3>&1 > /dev/null |
    awk '$2 == "Collected" {print $4}'
}

if [[ $count == 1 ]]; then
  mkdir -p "$data/main"
  # shellcheck disable=SC2086 # the workloads are a list of words
  python3 "$root/bench/gen.py" --scale "$scale" --out "$data/main" $workloads
  counts=$out/instructions.md
  {
    echo "Scale $scale: instructions executed, in millions, callgrind's total over all threads."
    echo
    echo "| workload | input MiB | output lines | tablejoin | raw floor | tablejoin/raw |"
    echo "|---|---:|---:|---:|---:|---:|"
  } > "$counts"
  for w in $workloads; do
    echo "counting $w" >&2
    input=$data/main/$w.txt
    work=$out/count-$w
    mkdir -p "$work"
    # tablejoin's counted run writes the text that the raw floor then replays.
    tj_instr=$(instructions "$tablejoin" "$input" "$work/text.out")
    raw_instr=$(instructions "$raw_floor" "$work/text.out" /dev/null)
    if [[ -z $tj_instr || -z $raw_instr ]]; then
      echo "error: $w: callgrind gave no instruction total" >&2
      exit 1
    fi
    awk -v w="$w" -v ib="$(stat -c %s "$input")" -v ol="$(wc -l < "$work/text.out")" \
      -v ti="$tj_instr" -v ri="$raw_instr" 'BEGIN {
        printf "| %s | %.2f | %d | %.1f | %.1f | %.2f |\n", w, ib / 1048576, ol, ti / 1e6,
          ri / 1e6, (ri > 0 ? ti / ri : 0)
      }' >> "$counts"
    rm -rf "$work"
  done
  cat "$counts"
  exit 0
fi

# measure FILE COMMAND...: runs COMMAND under GNU time and appends "wall_s rss_kib cpu_s" to
# FILE, the CPU time being user and system time together. The wall time is read from bash's
# microsecond clock around the run, since GNU time gives it in hundredths of a second, which on
# a short workload is a step of several percent; the clock is a variable, not a process, so
# reading it adds nothing to the run.
measure() {
  local file=$1
  shift
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M %U %S" -o "$file.last" "$@"
  local end=$EPOCHREALTIME
  awk -v start="$start" -v end="$end" '{printf "%.6f %s %s\n", end - start, $1, $2 + $3}' \
    "$file.last" >> "$file"
}

# median FILE FIELD and max_rss FILE: the summaries of what measure appended to FILE.
median() { cut -d' ' -f"$2" "$1" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
median_wall() { median "$1" 1; }
best_wall() { cut -d' ' -f1 "$1" | sort -g | head -n 1; }
max_rss() { cut -d' ' -f2 "$1" | sort -g | tail -n 1; }

# bench_one INPUT TAG: times the four programs on INPUT, and tablejoin and the raw floor writing
# to /dev/null, and sets the globals below.
bench_one() {
  local input=$1 tag=$2
  local work=$out/$tag
  rm -rf "$work"
  mkdir -p "$work"
  python3 "$root/bench/gen.py" csv "$input" "$work/csv"

  # One run first, unmeasured: it warms the page cache, tells the floor what to write and gives
  # the raw floor the text it replays, also in the runs where tablejoin writes to /dev/null.
  "$tablejoin" "$input" "$work/tablejoin.out"
  cp "$work/tablejoin.out" "$work/text.out"
  in_bytes=$(stat -c %s "$input")
  out_lines=$(wc -l < "$work/tablejoin.out")
  local out_bytes in_lines
  out_bytes=$(stat -c %s "$work/tablejoin.out")
  in_lines=$(wc -l < "$input")

  # Every other round takes the programs in the opposite order, so that none always follows
  # the same one: a run that comes after another's writing to a file meets its write-back.
  local r
  for ((r = 1; r <= runs; r++)); do
    local order=(tablejoin floor raw sqlite tablejoin-null raw-null)
    if ((r % 2 == 0)); then order=(raw-null tablejoin-null sqlite raw floor tablejoin); fi
    local program
    for program in "${order[@]}"; do
      case $program in
        tablejoin) measure "$work/tablejoin.time" "$tablejoin" "$input" "$work/tablejoin.out" ;;
        floor) measure "$work/floor.time" "$floor" "$input" "$work/floor.out" "$out_lines" "$out_bytes" ;;
        raw) measure "$work/raw.time" "$raw_floor" "$work/text.out" "$work/raw.out" ;;
        sqlite) measure "$work/sqlite.time" sqlite3 -batch < "$work/csv/query.sql" > "$work/sqlite.out" ;;
        tablejoin-null) measure "$work/tablejoin-null.time" "$tablejoin" "$input" /dev/null ;;
        raw-null) measure "$work/raw-null.time" "$raw_floor" "$work/text.out" /dev/null ;;
      esac
    done
  done

  # The echo, its final empty line, the empty line and the header come before the rows.
  local rows sqlite_rows floor_lines
  rows=$((out_lines - in_lines - 3))
  sqlite_rows=$(wc -l < "$work/sqlite.out")
  floor_lines=$(wc -l < "$work/floor.out")
  if [[ $rows != "$sqlite_rows" ]]; then
    echo "warning: $tag: tablejoin wrote $rows rows, sqlite $sqlite_rows" >&2
  elif [[ ${VERIFY:-1} == 1 ]]; then
    python3 "$root/bench/gen.py" compare "$work/tablejoin.out" "$work/sqlite.out" "$work/csv" ||
      echo "warning: $tag: tablejoin's rows are not sqlite's" >&2
  fi
  if [[ $floor_lines != "$out_lines" ]]; then
    echo "warning: $tag: floor wrote $floor_lines lines, tablejoin $out_lines" >&2
  fi
  if ! cmp -s "$work/raw.out" "$work/text.out"; then
    echo "warning: $tag: the raw floor did not write tablejoin's output" >&2
  fi
  rm -f "$work"/*.out "$work"/csv/*.csv

  tj_cpu=$(median "$work/tablejoin.time" 3)
  fl_cpu=$(median "$work/floor.time" 3)
  tj_wall=$(median_wall "$work/tablejoin.time")
  tj_rss=$(max_rss "$work/tablejoin.time")
  fl_wall=$(median_wall "$work/floor.time")
  tj_best=$(best_wall "$work/tablejoin.time")
  fl_best=$(best_wall "$work/floor.time")
  fl_rss=$(max_rss "$work/floor.time")
  raw_wall=$(median_wall "$work/raw.time")
  raw_best=$(best_wall "$work/raw.time")
  sq_wall=$(median_wall "$work/sqlite.time")
  tj_null_wall=$(median_wall "$work/tablejoin-null.time")
  tj_null_best=$(best_wall "$work/tablejoin-null.time")
  raw_null_wall=$(median_wall "$work/raw-null.time")
  raw_null_best=$(best_wall "$work/raw-null.time")
  sq_rss=$(max_rss "$work/sqlite.time")
}

mib() { awk -v k="$1" -v d="$2" 'BEGIN {printf "%.*f", d, k / 1024}'; }

results=$out/results.md
{
  echo "Scale $scale, $runs runs each: median wall time, largest resident set;" \
    "load average before: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  echo "| workload | input MiB | output lines | tablejoin s / MiB | floor s / MiB | raw floor s | sqlite s / MiB | tablejoin/floor | tablejoin/raw | best/best | raw best/best | RSS/input | CPU tablejoin/floor |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} > "$results"
: > "$out/goals.md"
writes=$out/writes.md
{
  echo "The same rounds: tablejoin and the raw floor writing to a file and to /dev/null, median"
  echo "wall time, and the raw floor's a line written."
  echo
  echo "| workload | output lines | tablejoin s | raw floor s | raw floor µs / line | tablejoin s, /dev/null | raw floor s, /dev/null | raw floor µs / line, /dev/null | tablejoin/raw | tablejoin/raw, /dev/null | raw best/best | raw best/best, /dev/null |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} > "$writes"
mkdir -p "$data/main"
: > "$out/null-writes.dat"
# shellcheck disable=SC2086 # the workloads are a list of words
python3 "$root/bench/gen.py" --scale "$scale" --out "$data/main" $workloads
for w in $workloads; do
  echo "running $w" >&2
  bench_one "$data/main/$w.txt" "$w"
  awk -v w="$w" -v ib="$in_bytes" -v ol="$out_lines" -v tw="$tj_wall" -v tr="$tj_rss" \
    -v fw="$fl_wall" -v fr="$fl_rss" -v sw="$sq_wall" -v sr="$sq_rss" -v rw="$raw_wall" \
    -v tc="$tj_cpu" -v fc="$fl_cpu" -v tb="$tj_best" -v fb="$fl_best" -v rb="$raw_best" 'BEGIN {
      mi = ib / 1048576
      printf "| %s | %.2f | %d | %.3f / %.1f | %.3f / %.1f | %.3f | %.3f / %.1f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
        w, mi, ol, tw, tr / 1024, fw, fr / 1024, rw, sw, sr / 1024, (fw > 0 ? tw / fw : 0),
        (rw > 0 ? tw / rw : 0), (fb > 0 ? tb / fb : 0), (rb > 0 ? tb / rb : 0), tr * 1024 / ib,
        (fc > 0 ? tc / fc : 0)
    }' >> "$results"
  awk -v w="$w" -v ol="$out_lines" -v tw="$tj_wall" -v rw="$raw_wall" -v tb="$tj_best" \
    -v rb="$raw_best" -v nw="$tj_null_wall" -v nrw="$raw_null_wall" -v nb="$tj_null_best" \
    -v nrb="$raw_null_best" 'BEGIN {
      printf "| %s | %d | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
        w, ol, tw, rw, rw * 1e6 / ol, nw, nrw, nrw * 1e6 / ol, (rw > 0 ? tw / rw : 0),
        (nrw > 0 ? nw / nrw : 0), (rb > 0 ? tb / rb : 0), (nrb > 0 ? nb / nrb : 0)
    }' >> "$writes"
  echo "$w $out_lines $raw_null_wall" >> "$out/null-writes.dat"
  # The goals: wall time within 1.15 times the floor's and 1.10 times the raw floor's; for
  # fact_dim, a resident set within twice the input and 16 MiB.
  awk -v w="$w" -v tw="$tj_wall" -v fw="$fl_wall" -v rw="$raw_wall" -v tr="$tj_rss" \
    -v ib="$in_bytes" 'BEGIN {
      if (tw > 1.15 * fw) miss = miss sprintf(" wall %.3f s > 1.15 x floor %.3f s;", tw, fw)
      if (tw > 1.10 * rw) miss = miss sprintf(" wall %.3f s > 1.10 x raw floor %.3f s;", tw, rw)
      limit = (2 * ib + 16 * 1048576) / 1024
      if (w == "fact_dim" && tr > limit)
        miss = miss sprintf(" RSS %.1f MiB > %.1f MiB;", tr / 1024, limit / 1024)
      if (miss != "") print "- " w " misses:" miss
    }' >> "$out/goals.md"
done
echo >> "$results"
cat "$writes" >> "$results"

# The program's own work a line beside the cost of writing one, read on this machine: BM_Run
# runs each input from memory into a writer that only counts lines (the median of five runs),
# and the raw floor's time a line to /dev/null is about what one write(2) of a line costs here.
# Where the first is well under the second, the writes set the pace; the ratio, unlike the wall
# times, can be compared between machines whose writes cost differently.
echo "measuring the program's own work (BM_Run)" >&2
inputs=()
for w in $workloads; do inputs+=("$data/main/$w.txt"); done
"$engine_bench" --benchmark_filter='^BM_Run/' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json "${inputs[@]}" \
  > "$out/bm_run.json"
{
  echo
  echo "The program's own work a line where a write costs nothing (BM_Run, median of 5), and"
  echo "a write(2) of a line to /dev/null here (the raw floor's time a line written there)."
  echo
  echo "| workload | output lines | own work ns / line | write ns / line, /dev/null | own work / write |"
  echo "|---|---:|---:|---:|---:|"
  python3 - "$out/bm_run.json" "$out/null-writes.dat" <<'PY'
import json, sys
own = {b["run_name"].split("/")[1]: b["per_line"] * 1e9
       for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
for line in open(sys.argv[2]):
    name, lines, wall = line.split()
    write = float(wall) * 1e9 / int(lines)
    print(f"| {name} | {lines} | {own[name]:.0f} | {write:.0f} | {own[name] / write:.2f} |")
PY
} >> "$results"
cat "$results"
echo
if [[ -s $out/goals.md ]]; then cat "$out/goals.md"; else echo "Every workload meets the goals."; fi

[[ -n $sweep_scales ]] || exit 0

dat=$root/bench/scaling.dat
{
  echo "# workload scale input_MiB output_lines tablejoin_s tablejoin_MiB floor_s floor_MiB sqlite_s sqlite_MiB"
} > "$dat"
for w in $sweep_workloads; do
  for s in $sweep_scales; do
    echo "sweep $w at scale $s" >&2
    mkdir -p "$data/sweep-$s"
    python3 "$root/bench/gen.py" --scale "$s" --out "$data/sweep-$s" "$w"
    bench_one "$data/sweep-$s/$w.txt" "sweep-$w-$s"
    echo "$w $s $(mib $((in_bytes / 1024)) 4) $out_lines $tj_wall $(mib "$tj_rss" 1)" \
      "$fl_wall $(mib "$fl_rss" 1) $sq_wall $(mib "$sq_rss" 1)" >> "$dat"
  done
  printf '\n\n' >> "$dat"  # gnuplot reads each workload as its own data block
done

gnuplot <<EOF
set terminal pngcairo size 1200,900 font ",10" noenhanced
set output "$root/bench/scaling.png"
set multiplot layout 2,2 title "tablejoin, the floor and sqlite3 as the input grows"
set key top left
set grid
set xlabel "input size (MiB)"
set yrange [0:*]
do for [i=0:$(($(wc -w <<< "$sweep_workloads") - 1))] {
  name = word("$sweep_workloads", i + 1)
  set title name . ": wall time"
  set ylabel "wall time (s)"
  plot "$dat" index i using 3:5 with linespoints title "tablejoin", \
       "" index i using 3:7 with linespoints title "floor", \
       "" index i using 3:9 with linespoints title "sqlite3"
  set title name . ": peak resident set"
  set ylabel "max RSS (MiB)"
  plot "$dat" index i using 3:6 with linespoints title "tablejoin", \
       "" index i using 3:8 with linespoints title "floor", \
       "" index i using 3:10 with linespoints title "sqlite3"
}
unset multiplot
EOF
echo "wrote $dat and $root/bench/scaling.png" >&2
