# A CMake toolchain for building against this package with mingw-w64's GCC for
# 64-bit Windows (x86_64-w64-mingw32), as Debian and Ubuntu name its programs:
#   cmake -S samples -B build-x64 -DCMAKE_PREFIX_PATH=$PWD -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchain-x86_64-w64-mingw32.cmake
# Where the compilers have other names or places, set CMAKE_C_COMPILER on the command line.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Headers and libraries of the target only; programs of the build machine; packages (this
# one, through CMAKE_PREFIX_PATH) where they are.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
