#!/usr/bin/env bash
# Builds the downloads of a release from the commit checked out into one folder:
# release.sh [OUTDIR], by default build/release-downloads. With VERSION that of project() in
# CMakeLists.txt, they are
#   tablejoin-VERSION-linux-x86_64.tar.gz and tablejoin-VERSION-linux-aarch64.tar.gz: the
#     program linked statically, its manual page and README.md, in tablejoin-VERSION-linux-ARCH/;
#   tablejoin-VERSION-windows-x86_64.zip: what a Windows build installs (see CMakeLists.txt);
#   tablejoin_VERSION_amd64.deb: the Debian package, as `cpack -G DEB` makes it;
#   SHA256SUMS, for `sha256sum -c SHA256SUMS`.
# Each target builds without the tests in its own folder, build/release-TARGET. Neither the
# folder of the clone, nor the time, the time zone or the user of the build leave a trace: every
# time is the commit's (SOURCE_DATE_EPOCH), every archive lists its files sorted and owned by
# root, so that one commit gives the same bytes wherever it is built; tools/release-check.sh
# checks that. Exits non-zero on any failure.
#
# Needs: cmake, g++, the cross compilers, groff, dpkg-dev, git, tar, gzip and zip (apt-get
#   install cmake g++ g++-aarch64-linux-gnu g++-mingw-w64-x86-64-posix groff-base dpkg-dev git
#   tar gzip zip).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

(($# <= 1)) || fail "usage: release.sh [OUTDIR]"
for tool in cmake cpack g++ aarch64-linux-gnu-g++ x86_64-w64-mingw32-g++-posix groff dpkg-deb \
  dpkg-shlibdeps git tar gzip zip sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool not found (see the head of this script)"
done

mkdir -p "${1:-$repo/build/release-downloads}"
out=$(cd "${1:-$repo/build/release-downloads}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
commit=$(git -C "$repo" rev-parse --short HEAD)
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "release.sh: the tree has changes not committed: these are not the downloads of $commit" >&2
fi
# What the archives hold must not hang on the one who builds them.
export TZ=UTC LC_ALL=C
umask 022
jobs=${RELEASE_JOBS:-$(nproc)}

# Configures and builds the target $1 in build/release-$1 with the CMake options that follow;
# its output is shown only when it fails.
build() {
  local name=$1 dir=$repo/build/release-$1
  shift
  echo "== build $name in $dir"
  if ! { cmake --fresh -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTABLEJOIN_TESTS=OFF \
    -DTABLEJOIN_REPRODUCIBLE=ON "$@" && cmake --build "$dir" --parallel "$jobs"; } \
    >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "the build of $name failed"
  fi
}

# Gives the files and folders under $1 the commit's time and modes that no umask changed.
settle() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod go-w,a+r {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

build linux-x86_64 -DTABLEJOIN_STATIC=ON
build linux-aarch64 -DTABLEJOIN_STATIC=ON \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/arm64.cmake"
build windows-x86_64 -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/windows-x86_64.cmake"
build debian-amd64

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$repo/build/release-linux-x86_64/CPackConfig.cmake")
[[ -n $version ]] || fail "no CPACK_PACKAGE_VERSION in build/release-linux-x86_64/CPackConfig.cmake"

linux_x86_64=tablejoin-$version-linux-x86_64.tar.gz
linux_aarch64=tablejoin-$version-linux-aarch64.tar.gz
windows=tablejoin-$version-windows-x86_64.zip
debian=tablejoin_${version}_amd64.deb
# Only what an earlier run left here goes: OUTDIR may hold other things.
rm -f "$out"/tablejoin-*-linux-*.tar.gz "$out"/tablejoin-*-windows-*.zip "$out"/tablejoin_*.deb \
  "$out"/SHA256SUMS

for arch in x86_64 aarch64; do
  echo "== $out/tablejoin-$version-linux-$arch.tar.gz"
  # --strip strips with the target's strip, which the toolchain names.
  cmake --install "$repo/build/release-linux-$arch" --prefix "$work/install-$arch" --strip \
    >/dev/null
  top=tablejoin-$version-linux-$arch
  mkdir "$work/$top"
  cp "$work/install-$arch/bin/tablejoin" "$work/install-$arch/share/man/man1/tablejoin.1" \
    "$repo/README.md" "$work/$top/"
  settle "$work/$top"
  tar --create --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu --directory="$work" "$top" | gzip -9n >"$out/$top.tar.gz"
done

echo "== $out/$windows"
top=tablejoin-$version-windows-x86_64
cmake --install "$repo/build/release-windows-x86_64" --prefix "$work/$top" --strip >/dev/null
settle "$work/$top"
# zip stores local times: in UTC they are the commit's. -X leaves out the owner and the extra
# times, -D the folders' own entries; the files go in sorted.
(cd "$work" && find "$top" -type f | sort | zip -q -9 -X -D "$out/$windows" -@)

echo "== $out/$debian"
deb_build=$repo/build/release-debian-amd64
rm -f "$deb_build"/tablejoin_*.deb
# CPack takes the times in the package from SOURCE_DATE_EPOCH.
(cd "$deb_build" && cpack -G DEB >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
}
[[ -f $deb_build/$debian ]] || fail "cpack made no $debian in $deb_build"
cp "$deb_build/$debian" "$out/$debian"

echo "== $out/SHA256SUMS"
(cd "$out" && sha256sum "$debian" "$linux_aarch64" "$linux_x86_64" "$windows" >SHA256SUMS)
cat "$out/SHA256SUMS"
echo "release.sh: tablejoin $version ($commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) is in $out"
