# Included by a toolchain file once it has set tablejoin_target_root, the folder
# of the target's headers and libraries: libraries, headers and packages are looked up there
# alone, programs (tools run on the build machine) on the build machine alone.
set(CMAKE_FIND_ROOT_PATH ${tablejoin_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
