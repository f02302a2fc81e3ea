# Cross build for 64-bit ARM Linux (Debian's arm64: AArch64) with Debian's aarch64-linux-gnu
# cross compilers; programs built for the target run under qemu-aarch64.
set(tablejoin_target_processor aarch64)
set(tablejoin_target_triplet aarch64-linux-gnu)
set(tablejoin_target_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-target.cmake)
