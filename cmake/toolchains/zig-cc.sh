#!/usr/bin/env bash
# The C and C++ compilers of the macOS toolchain files: zig-cc.sh ZIG cc|c++ TARGET ARGUMENT...
# runs `ZIG cc|c++ -target TARGET ARGUMENT...`. It drops -Wl,-v, which CMake passes when it
# probes a compiler and which zig's linker refuses; with it, the probe would fail and CMake would
# not know the target's pointer size.
set -euo pipefail
zig=$1
driver=$2
target=$3
shift 3
args=()
for arg in "$@"; do
  [[ $arg == -Wl,-v ]] || args+=("$arg")
done
exec "$zig" "$driver" -target "$target" "${args[@]}"
