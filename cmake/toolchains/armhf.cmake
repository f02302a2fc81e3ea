# Cross build for 32-bit ARM Linux (Debian's armhf: ARMv7, hard float) with Debian's
# arm-linux-gnueabihf cross compilers; programs built for the target run under qemu-arm.
set(tablejoin_target_processor arm)
set(tablejoin_target_triplet arm-linux-gnueabihf)
set(tablejoin_target_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-target.cmake)
