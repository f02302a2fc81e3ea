#!/usr/bin/env bash
# Lints the tree: clang-format-14 on the C++ sources and tests, clang-tidy-14 on src/*.cpp
# (with the compile commands of the release preset's build/release), and
# groff's warnings on the manual page. Runs every check, then exits non-zero if any found
# something.
#
# Needs: clang-format-14, clang-tidy-14, cmake, groff (apt-get install clang-format-14
# clang-tidy-14 cmake groff-base).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build=build/release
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
if [[ ! -f $build/compile_commands.json ]]; then
  cmake --preset release >/dev/null || exit 2
fi
for source in src/*.cpp; do
  if ! clang-tidy-14 -p "$build" --quiet "$source" 2>/dev/null; then
    failed+=("clang-tidy $source")
  fi
done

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
echo "lint.sh: clean (${#sources[@]} files in format, src/*.cpp tidy, manual page clean)"
