# Included by a Linux target's toolchain file once it has set tablejoin_target_processor (CMake's
# name of the processor), tablejoin_target_triplet (Debian's cross compilers'
# TRIPLET-gcc/TRIPLET-g++, whose headers and libraries are in /usr/TRIPLET) and
# tablejoin_target_qemu (the qemu-user program that runs the target's programs here).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${tablejoin_target_processor})
set(tablejoin_target_root /usr/${tablejoin_target_triplet})

set(CMAKE_C_COMPILER ${tablejoin_target_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${tablejoin_target_triplet}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tablejoin_target_qemu} -L ${tablejoin_target_root})

include(${CMAKE_CURRENT_LIST_DIR}/target-root.cmake)
