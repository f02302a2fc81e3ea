#!/usr/bin/env bash
# Builds a Release tablejoin (the release preset, in build/release), checks `cmake --install`,
# builds the Debian package with CPack, shows its files and Depends, installs it and runs the
# packaged program on examples/staff.txt.
# The package is installed into the system (and removed again) only as root with CI=true;
# otherwise it is unpacked into a temporary root. Exits non-zero on any failure.
#
# Needs: cmake, g++, gzip, dpkg-deb and dpkg-shlibdeps
#   (apt-get install cmake g++ gzip dpkg-dev).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

for tool in cmake cpack g++ gzip dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool not found (apt-get install cmake g++ gzip dpkg-dev)"
done

echo "== build (Release) in $build"
(cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target tablejoin)

echo "== cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[[ -x $work/prefix/bin/tablejoin ]] || fail "install: bin/tablejoin missing"
[[ -f $work/prefix/share/man/man1/tablejoin.1 ]] || fail "install: share/man/man1/tablejoin.1 missing"
echo "bin/tablejoin and share/man/man1/tablejoin.1 installed"

echo "== cpack -G DEB"
rm -f "$build"/tablejoin_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tablejoin_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one tablejoin_*.deb in $build"
deb=${debs[0]}
echo "$deb"

echo "== contents"
dpkg-deb -c "$deb" | tee "$work/contents"
for path in ./usr/bin/tablejoin ./usr/share/man/man1/tablejoin.1.gz; do
  awk '{print $NF}' "$work/contents" | grep -qxF "$path" || fail "package lacks $path"
done

echo "== Depends"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "Depends was not computed from the binary's libraries"

if [[ $(id -u) -eq 0 && ${CI:-} == true ]]; then
  echo "== dpkg -i (root, CI)"
  dpkg -i "$deb" >/dev/null
  trap 'dpkg -r tablejoin >/dev/null || true; rm -rf "$work"' EXIT
  root=
else
  echo "== dpkg -x into a temporary root"
  dpkg -x "$deb" "$work/root"
  root=$work/root
fi
program=$root/usr/bin/tablejoin
page=$root/usr/share/man/man1/tablejoin.1.gz
[[ -x $program ]] || fail "$program missing after installing the package"
if command -v groff >/dev/null; then
  warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
  [[ -z $warnings ]] || fail "packaged manual page: $warnings"
fi

echo "== run the packaged program on examples/staff.txt"
printf '%s\n' 'tables' 'join(staff, offices)' 'staff(id num, office num)' '1,10' '2,20' '' \
  'offices(office num, city text)' '10,Oslo' '' '' 'result(city text, id num, office num)' \
  'Oslo,1,10' >"$work/expected"
"$program" "$repo/examples/staff.txt" "$work/output"
cmp "$work/expected" "$work/output" || fail "output differs from the expected bytes"
echo "output matches ($(wc -c <"$work/output") bytes)"
echo "package.sh: ok"
