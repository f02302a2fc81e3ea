# Build check for macOS on Intel (x86_64) with zig's clang and libc++; see macos.cmake.
set(tablejoin_target_processor x86_64)
set(tablejoin_zig_target x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
