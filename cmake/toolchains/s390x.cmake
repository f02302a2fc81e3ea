# Cross build for 64-bit IBM Z Linux (big-endian) with Debian's s390x-linux-gnu cross compilers;
# programs built for the target run under qemu-s390x.
set(tablejoin_target_processor s390x)
set(tablejoin_target_triplet s390x-linux-gnu)
set(tablejoin_target_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-target.cmake)
