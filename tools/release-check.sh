#!/usr/bin/env bash
# Checks that the downloads of a release come out the same wherever and whenever they are built,
# and that they work: clones the commit checked out twice, into two temporary folders of
# different paths, runs tools/release.sh in each, a while and a time zone apart, and compares
# every download with cmp. Then checks in one of them SHA256SUMS with `sha256sum -c`, the names
# (with the version of project()) and what each archive holds, that the Linux programs are
# linked statically, and runs each program on the example it comes with: x86_64 natively,
# aarch64 under qemu-aarch64, both under `qemu-ARCH -strace` as well to see the run start its
# second thread, the Debian package's program natively, and the Windows one under Wine when
# WINEPREFIX is set (as .ci/run sets it; otherwise that run is left out, and said so). Only
# committed work is checked. Exits non-zero on any failure.
#
# Needs: what tools/release.sh needs, and git, file, unzip, qemu-user and, for the Windows run,
#   Wine (apt-get install git file unzip qemu-user wine wine64).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
  echo "release-check.sh: $*" >&2
  exit 1
}

for tool in git file unzip qemu-x86_64 qemu-aarch64 cmp sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool not found (see the head of this script)"
done

export LC_ALL=C
start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commit=$(git -C "$repo" rev-parse HEAD)
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "release-check.sh: changes not committed are not checked, only $commit"
fi
version=$(sed -n 's/^project(tablejoin VERSION \([^ )]*\).*/\1/p' "$repo/CMakeLists.txt")
[[ -n $version ]] || fail "no project(tablejoin VERSION ...) in CMakeLists.txt"

# Two paths of different lengths, so that a path left in a download shows in its bytes too.
clones=("$work/a" "$work/second-clone")
# The second's is UTC+14, written out so that it needs no time zone data.
zones=(UTC XYZ-14)
for i in 0 1; do
  clone=${clones[i]}
  git clone --quiet --no-local --no-checkout "$repo" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit" ||
    fail "the clone has no $commit: commit it on a branch first"
  echo "== release.sh in $clone (TZ=${zones[i]})"
  TZ=${zones[i]} "$clone/tools/release.sh" "$clone/downloads"
  # The second build starts in another second than the first ended in, whatever its speed.
  sleep 1
done
a=${clones[0]}/downloads
b=${clones[1]}/downloads

echo "== the two builds"
names=("tablejoin_${version}_amd64.deb" "tablejoin-$version-linux-aarch64.tar.gz"
  "tablejoin-$version-linux-x86_64.tar.gz" "tablejoin-$version-windows-x86_64.zip" SHA256SUMS)
for dir in "$a" "$b"; do
  listed=$(cd "$dir" && ls -A)
  [[ $listed == "$(printf '%s\n' "${names[@]}" | sort)" ]] ||
    fail "$dir holds $(tr '\n' ' ' <<<"$listed"), not ${names[*]}"
done
for name in "${names[@]}"; do
  cmp "$a/$name" "$b/$name" || fail "$name differs between the two builds"
  echo "same bytes: $(sha256sum "$a/$name")"
done
(cd "$a" && sha256sum --check --strict SHA256SUMS) || fail "SHA256SUMS does not check"
[[ $(wc -l <"$a/SHA256SUMS") -eq 4 ]] || fail "SHA256SUMS does not list the four downloads"

expected=$repo/examples/staff.expected.txt
# Fails unless the file $1 holds what tablejoin writes for examples/staff.txt.
check_output() {
  cmp "$expected" "$1" || fail "$1 differs from examples/staff.expected.txt"
}
# Fails unless the qemu-user program $1 sees the program $2 start a thread on the example.
check_thread() {
  "$1" -strace "$2" "$repo/examples/staff.txt" "$work/strace.out" 2>"$work/strace.log"
  check_output "$work/strace.out"
  grep -qE 'clone\(.*CLONE_THREAD.* = [1-9]' "$work/strace.log" ||
    fail "$2 started no second thread under $1 -strace"
}

for arch in x86_64 aarch64; do
  top=tablejoin-$version-linux-$arch
  echo "== $top.tar.gz"
  tar --extract --gzip --file="$a/$top.tar.gz" --directory="$work"
  listed=$(tar --list --gzip --file="$a/$top.tar.gz" | sort)
  [[ $listed == "$(printf "$top/%s\n" "" README.md tablejoin tablejoin.1)" ]] ||
    fail "$top.tar.gz holds $(tr '\n' ' ' <<<"$listed")"
  cmp "$repo/README.md" "$work/$top/README.md" || fail "$top/README.md is not README.md"
  head -1 "$work/$top/tablejoin.1" | grep -qF "\"tablejoin $version\"" ||
    fail "$top/tablejoin.1 does not name version $version"
  description=$(file -b "$work/$top/tablejoin")
  echo "tablejoin: $description"
  [[ $description == *", statically linked,"* ]] || fail "$top/tablejoin is not linked statically"
  [[ $description == *", stripped"* ]] || fail "$top/tablejoin is not stripped"
  if [[ $arch == x86_64 ]]; then
    [[ $description == *x86-64* ]] || fail "$top/tablejoin is not an x86-64 program"
    "$work/$top/tablejoin" "$repo/examples/staff.txt" "$work/$arch.out"
  else
    [[ $description == *aarch64* ]] || fail "$top/tablejoin is not an AArch64 program"
    qemu-aarch64 "$work/$top/tablejoin" "$repo/examples/staff.txt" "$work/$arch.out"
  fi
  check_output "$work/$arch.out"
  check_thread "qemu-$arch" "$work/$top/tablejoin"
  echo "the example's output matches, from two threads"
done

deb=tablejoin_${version}_amd64.deb
echo "== $deb"
dpkg-deb --extract "$a/$deb" "$work/deb"
[[ $(dpkg-deb --field "$a/$deb" Version) == "$version" ]] || fail "$deb is not version $version"
depends=$(dpkg-deb --field "$a/$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* && $depends == *libstdc++6* ]] ||
  fail "Depends was not computed from the program's shared libraries"
[[ $(file -b "$work/deb/usr/bin/tablejoin") == *"dynamically linked"* ]] ||
  fail "the Debian package's program is not linked dynamically"
gzip -dc "$work/deb/usr/share/man/man1/tablejoin.1.gz" | head -1 |
  grep -qF "\"tablejoin $version\"" || fail "the packaged manual does not name version $version"
"$work/deb/usr/bin/tablejoin" "$repo/examples/staff.txt" "$work/deb.out"
check_output "$work/deb.out"
echo "the example's output matches"

top=tablejoin-$version-windows-x86_64
echo "== $top.zip"
unzip -q "$a/$top.zip" -d "$work"
listed=$(unzip -Z1 "$a/$top.zip")
[[ $listed == "$(printf "$top/%s\n" README.txt examples/staff.expected.txt examples/staff.txt \
  tablejoin.exe tablejoin.txt)" ]] || fail "$top.zip holds $(tr '\n' ' ' <<<"$listed")"
for text in README.txt examples/staff.expected.txt examples/staff.txt tablejoin.txt; do
  ! grep -q $'[^\r]$\|^$' "$work/$top/$text" || fail "$top/$text has a line end that is not CR LF"
done
sed 's/$/\r/' "$expected" >"$work/expected.crlf"
cmp "$work/expected.crlf" "$work/$top/examples/staff.expected.txt" ||
  fail "$top/examples/staff.expected.txt is not examples/staff.expected.txt in CR LF"
# README.txt is a few lines for Windows, then README.md; the few lines name the version and tell
# how to run the example in cmd and in PowerShell.
sed 's/$/\r/' "$repo/README.md" >"$work/README.crlf"
readme_size=$(wc -c <"$work/README.crlf")
tail -c "$readme_size" "$work/$top/README.txt" | cmp - "$work/README.crlf" ||
  fail "README.txt does not end with README.md in CR LF"
head -c "-$readme_size" "$work/$top/README.txt" >"$work/README.head"
grep -q "^tablejoin $version for Windows" "$work/README.head" ||
  fail "README.txt does not begin with the version"
grep -qxF $'    tablejoin.exe examples\\staff.txt staff.out\r' "$work/README.head" ||
  fail "README.txt does not first tell how to run the example in cmd"
grep -qxF $'    .\\tablejoin.exe examples\\staff.txt staff.out\r' "$work/README.head" ||
  fail "README.txt does not first tell how to run the example in PowerShell"
[[ $(file -b "$work/$top/tablejoin.exe") == "PE32+ executable (console) x86-64"* ]] ||
  fail "$top/tablejoin.exe is not a 64-bit Windows console program"
if [[ -n ${WINEPREFIX:-} ]]; then
  # The command of README.txt, with its backslash.
  (cd "$work/$top" && "$repo/tools/wine-run.sh" tablejoin.exe 'examples\staff.txt' staff.out)
  cmp "$work/$top/examples/staff.expected.txt" "$work/$top/staff.out" ||
    fail "under Wine, tablejoin.exe's output differs from examples/staff.expected.txt"
  echo "under Wine the example's output matches examples/staff.expected.txt"
else
  echo "release-check.sh: WINEPREFIX is not set: tablejoin.exe is not run"
fi

echo "release-check.sh: ok: tablejoin $version built twice to the same bytes" \
  "($((SECONDS - start)) s)"
