#!/usr/bin/env bash
# Lints the tree: clang-format-14 on the C++ sources and tests, clang-tidy-14 on every .cpp of
# src/, tests/, fuzz/ and bench/ (tests/.clang-tidy relaxes two checks for test code), and
# groff's warnings on the manual page. Runs every check, then exits non-zero if any found
# something.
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
# Each folder is checked with the compile commands of the preset that builds it: the fuzzers
# need clang's flags, the benchmarks Google Benchmark's headers. Configuring writes them.
for entry in release:src release:tests fuzz:fuzz bench:bench; do
  IFS=: read -r preset dir <<<"$entry"
  if [[ ! -f build/$preset/compile_commands.json ]]; then
    cmake --preset "$preset" >/dev/null || exit 2
  fi
  # The Windows platform file builds only for Windows: it is checked below.
  mapfile -t units < <(find "$dir" -type f -name '*.cpp' ! -name 'platform_windows.cpp' | sort)
  for source in "${units[@]}"; do
    if ! clang-tidy-14 -p "build/$preset" --quiet "$source" 2>/dev/null; then
      failed+=("clang-tidy $source")
    fi
  done
done

# What only Windows compiles (its platform file, the Windows halves of the tests) is checked with
# the compile commands of a configured Windows build in build/windows, as MinGW-w64's headers
# give it; without one it is left out.
mingw=/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include
if [[ -f build/windows/compile_commands.json && -d $mingw ]]; then
  for source in src/platform_windows.cpp src/main.cpp tests/cli_test.cpp \
    tests/process_faults_test.cpp; do
    if ! clang-tidy-14 -p build/windows --quiet --extra-arg=--target=x86_64-w64-mingw32 \
      --extra-arg=-isystem"$mingw"/c++ --extra-arg=-isystem"$mingw"/c++/x86_64-w64-mingw32 \
      --extra-arg=-isystem"$mingw"/c++/backward "$source" 2>/dev/null; then
      failed+=("clang-tidy (Windows) $source")
    fi
  done
else
  echo "lint.sh: no Windows build in build/windows: its sources are left out of clang-tidy"
fi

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
