# Build check for macOS on Apple silicon (arm64) with zig's clang and libc++; see macos.cmake.
set(tablejoin_target_processor arm64)
set(tablejoin_zig_target aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
