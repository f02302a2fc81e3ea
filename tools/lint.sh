#!/usr/bin/env bash
# Lints the tree: clang-format-14 on the C++ sources and tests, clang-tidy-14 on every .cpp of
# src/, tests/, fuzz/ and bench/ (tests/.clang-tidy relaxes two checks for test code), and
# groff's warnings on the manual page. Runs every check, then exits non-zero if any found
# something. clang-tidy checks LINT_JOBS files at a time, by default as many as the CPUs it may
# use.
#
# Needs: clang-format-14, clang-tidy-14, cmake, groff, and what the presets configure with: g++,
# clang, GoogleTest and Google Benchmark (apt-get install clang-format-14 clang-tidy-14 cmake
# groff-base g++ clang libgtest-dev libbenchmark-dev).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
failed=()

for tool in clang-format-14 clang-tidy-14 cmake groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint.sh: $tool not found" >&2
    exit 2
  fi
done

echo "== clang-format"
mapfile -t sources < <(for dir in src tests bench fuzz; do
  [[ -d $dir ]] && find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \)
done | sort)
if ! clang-format-14 --dry-run --Werror "${sources[@]}"; then
  failed+=(clang-format)
fi

echo "== clang-tidy"
# One clang-tidy a file, LINT_JOBS of them at a time (by default as many as the CPUs this may
# use). Each file's output goes to a log of its own, printed whole and in the order of the list,
# so that the files checked side by side do not mix their lines.
lint_jobs=${LINT_JOBS:-$(nproc)}
if [[ ! $lint_jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "lint.sh: LINT_JOBS must be a positive number, not '$lint_jobs'" >&2
  exit 2
fi
logs=$(mktemp -d)
trap 'kill $(jobs -pr) 2>/dev/null; rm -rf "$logs"' EXIT

# The list: each file with the build whose compile commands check it.
builds=()
units=()
# What only Windows compiles (its platform file, the Windows halves of the tests) is checked with
# the compile commands of a configured Windows build in build/windows, as MinGW-w64's headers
# give it; without one it is left out. These come first in the list: with <windows.h> they are
# the largest translation units and the slowest files, and started last they would run on alone
# after all the others.
mingw=/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include
if [[ -f build/windows/compile_commands.json && -d $mingw ]]; then
  for source in src/platform_windows.cpp src/main.cpp tests/cli_test.cpp \
    tests/process_faults_test.cpp; do
    builds+=(windows)
    units+=("$source")
  done
else
  echo "lint.sh: no Windows build in build/windows: its sources are left out of clang-tidy"
fi

# Each folder is checked with the compile commands of the preset that builds it: the fuzzers
# need clang's flags, the benchmarks Google Benchmark's headers. Configuring writes them.
for entry in release:src release:tests fuzz:fuzz bench:bench; do
  IFS=: read -r preset dir <<<"$entry"
  if [[ ! -f build/$preset/compile_commands.json ]]; then
    cmake --preset "$preset" >/dev/null || exit 2
  fi
  # The Windows platform file builds only for Windows: it is checked above.
  mapfile -t found < <(find "$dir" -type f -name '*.cpp' ! -name 'platform_windows.cpp' | sort)
  for source in "${found[@]}"; do
    builds+=("$preset")
    units+=("$source")
  done
done

# Checks file $2 with the compile commands in build/$1.
tidy() {
  local args=(-p "build/$1" --quiet)
  if [[ $1 == windows ]]; then
    args+=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-isystem"$mingw"/c++
      --extra-arg=-isystem"$mingw"/c++/x86_64-w64-mingw32 --extra-arg=-isystem"$mingw"/c++/backward)
  fi
  clang-tidy-14 "${args[@]}" "$2"
}

# The name a file's findings are reported under.
label() {
  if [[ ${builds[$1]} == windows ]]; then
    echo "clang-tidy (Windows) ${units[$1]}"
  else
    echo "clang-tidy ${units[$1]}"
  fi
}

# Prints the logs of the finished files from the next one in the list up to the first still
# running, and records those that had findings. Each file's status is written after its log, so
# a file with a status is finished.
next=0
print_finished() {
  while ((next < ${#units[@]})) && [[ -f $logs/$next.status ]]; do
    cat "$logs/$next.log"
    [[ $(<"$logs/$next.status") == 0 ]] || failed+=("$(label "$next")")
    next=$((next + 1))
  done
}

tidy_started=$SECONDS
for i in "${!units[@]}"; do
  while (($(jobs -pr | wc -l) >= lint_jobs)); do
    wait -n
    print_finished
  done
  (
    tidy "${builds[i]}" "${units[i]}" >"$logs/$i.log" 2>/dev/null
    # Renamed into place, so that a status is never seen before it is written.
    echo "$?" >"$logs/$i.exit" && mv "$logs/$i.exit" "$logs/$i.status"
  ) &
done
wait
print_finished
# A file left without a status was not checked to the end (its clang-tidy was killed): that
# fails the lint too.
for ((; next < ${#units[@]}; next++)); do
  cat "$logs/$next.log" 2>/dev/null
  [[ $(cat "$logs/$next.status" 2>/dev/null) == 0 ]] || failed+=("$(label "$next")")
done
echo "lint.sh: clang-tidy: ${#units[@]} files, $lint_jobs at a time, $((SECONDS - tidy_started)) s"

echo "== groff on man/tablejoin.1"
warnings=$(groff -man -ww -z man/tablejoin.1 2>&1)
if [[ -n $warnings ]]; then
  echo "$warnings"
  failed+=(groff)
fi

if ((${#failed[@]} > 0)); then
  printf 'lint.sh: findings from %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "lint.sh: clean (${#sources[@]} files in format and tidy, manual page clean)"
