#!/usr/bin/env bash
# Builds the Windows zip with CPack from the windows preset's build (in build/windows, made by
# `cmake --workflow --preset windows`), checks that it holds tablejoin.exe, README.txt, the
# manual as text and the example with its expected output, all text in CR LF, and runs the
# packaged program under Wine on the packaged example: its output must be the packaged expected
# output, which is the example's with every line end written as CR LF. Exits non-zero on any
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
(cd "$repo" && cmake --preset windows >/dev/null && cmake --build --preset windows --target tablejoin windows_text)

echo "== cpack -G ZIP"
rm -f "$build"/tablejoin-*.zip
(cd "$build" && cpack -G ZIP >/dev/null)
zips=("$build"/tablejoin-*.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || fail "expected one tablejoin-*.zip in $build"
echo "${zips[0]}"
(cd "$work" && cmake -E tar xf "${zips[0]}")
folder=$(basename "${zips[0]}" .zip)
texts=(README.txt tablejoin.txt examples/staff.txt examples/staff.expected.txt)
for file in tablejoin.exe "${texts[@]}"; do
  [[ -s $work/$folder/$file ]] || fail "the zip lacks $file"
  echo "$folder/$file"
done
for file in "${texts[@]}"; do
  ! grep -q $'[^\r]$\|^$' "$work/$folder/$file" || fail "$file has a line end that is not CR LF"
done
grep -q $'^NAME\r$' "$work/$folder/tablejoin.txt" || fail "tablejoin.txt is not the rendered manual"
grep -qF 'tablejoin.exe examples\staff.txt staff.out' "$work/$folder/README.txt" ||
  fail "README.txt does not tell how to run the example"
sed 's/$/\r/' "$repo/examples/staff.expected.txt" >"$work/expected"
cmp "$work/expected" "$work/$folder/examples/staff.expected.txt" ||
  fail "examples/staff.expected.txt is not the expected output with CR LF"

echo "== run the packaged program on its examples/staff.txt under Wine"
"$repo/tools/wine-run.sh" "$work/$folder/tablejoin.exe" "$work/$folder/examples/staff.txt" \
  "$work/output"
cmp "$work/expected" "$work/output" || fail "output differs from the expected bytes with CR LF"
echo "output matches ($(wc -c <"$work/output") bytes)"
echo "package-zip.sh: ok"
