# Included by a macOS target's toolchain file once it has set tablejoin_target_processor (CMake's
# name of the processor) and tablejoin_zig_target (zig's name of the target). Builds with zig's
# clang, which brings libc++, the C++ library of macOS, and macOS's system headers and library
# stubs for every target, so that CI can check from Linux that the program builds there. Nothing
# it builds is run or shipped. zig is TABLEJOIN_ZIG, or zig on PATH; tools/macos-check.sh
# installs it and passes it.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${tablejoin_target_processor})

if(NOT TABLEJOIN_ZIG)
  find_program(TABLEJOIN_ZIG zig REQUIRED)
endif()
# CMake's checks of the compiler read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TABLEJOIN_ZIG)

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc.sh ${TABLEJOIN_ZIG} cc
  ${tablejoin_zig_target})
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc.sh ${TABLEJOIN_ZIG} c++
  ${tablejoin_zig_target})
# The archiver that zig brings, rather than whichever the build machine has.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "\"${TABLEJOIN_ZIG}\" ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "\"${TABLEJOIN_ZIG}\" ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "\"${TABLEJOIN_ZIG}\" ranlib <TARGET>")
endforeach()
# A language enabled after the first (GoogleTest's C) wants the tool that rewrites the install
# names of macOS libraries, though nothing here is installed; LLVM's does for Apple's.
find_program(CMAKE_INSTALL_NAME_TOOL
  NAMES install_name_tool llvm-install-name-tool llvm-install-name-tool-14)
