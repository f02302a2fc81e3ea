#!/usr/bin/env bash
# Builds the Windows zip with CPack from the windows preset's build (in build/windows, made by
# `cmake --workflow --preset windows`), checks that it holds tablejoin.exe, README.md and the
# manual as text, and runs the packaged program under Wine on examples/staff.txt: its output
# must be the expected output with every line end written as CR LF. Exits non-zero on any
# failure.
#
# Needs: cmake, the MinGW-w64 compilers, groff and Wine (apt-get install cmake
#   g++-mingw-w64-x86-64-posix groff-base wine wine64).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/windows
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package-zip.sh: $*" >&2
  exit 1
}

echo "== build (windows) in $build"
(cd "$repo" && cmake --preset windows >/dev/null && cmake --build --preset windows --target tablejoin manual_text)

echo "== cpack -G ZIP"
rm -f "$build"/tablejoin-*.zip
(cd "$build" && cpack -G ZIP >/dev/null)
zips=("$build"/tablejoin-*.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || fail "expected one tablejoin-*.zip in $build"
echo "${zips[0]}"
(cd "$work" && cmake -E tar xf "${zips[0]}")
folder=$(basename "${zips[0]}" .zip)
for file in tablejoin.exe README.md tablejoin.txt; do
  [[ -s $work/$folder/$file ]] || fail "the zip lacks $file"
  echo "$folder/$file"
done
grep -q '^NAME' "$work/$folder/tablejoin.txt" || fail "tablejoin.txt is not the rendered manual"

echo "== run the packaged program on examples/staff.txt under Wine"
"$repo/tools/wine-run.sh" "$work/$folder/tablejoin.exe" "$repo/examples/staff.txt" "$work/output"
sed 's/$/\r/' "$repo/examples/staff.expected.txt" >"$work/expected"
cmp "$work/expected" "$work/output" || fail "output differs from the expected bytes with CR LF"
echo "output matches ($(wc -c <"$work/output") bytes)"
echo "package-zip.sh: ok"
