# What both toolchain files share: Windows for the mingw-w64 target ZED_MINGW_TRIPLE, built
# by Clang and linked by LLD, which writes the debug information as a PDB beside each image
# (the image names it in its CodeView debug record) that Windows debuggers, crash dumps and
# symbol servers read. The headers and import libraries are mingw-w64's; the C++ runtime is
# the posix-thread GCC's libstdc++ and libgcc (GoogleTest needs std::mutex), linked
# statically as every target asks. Programs run under Wine by scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)

# Clang 16 and its LLD: the first Debian release whose Clang leaves the compiler's command
# line, with the build folder's paths, out of the debug information.
set(ZED_LLVM_BIN /usr/lib/llvm-16/bin)
set(CMAKE_C_COMPILER ${ZED_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${ZED_LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET ${ZED_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZED_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${ZED_MINGW_TRIPLE}-windres)
foreach(tool AR RANLIB NM OBJCOPY OBJDUMP STRIP DLLTOOL)
  string(TOLOWER ${tool} name)
  set(CMAKE_${tool} ${ZED_MINGW_TRIPLE}-${name} CACHE FILEPATH "")
endforeach()
# The mingw-w64 C compiler of the same target, as an add-in developer builds with it: the
# tests of the public header and of the documents' examples use it beside Clang.
set(ZED_MINGW_CC ${ZED_MINGW_TRIPLE}-gcc-posix)

# The posix-thread GCC's folder (Debian: /usr/lib/gcc/<triple>/<major>-posix), which this
# Clang does not find by itself: its C++ headers, crtbegin.o/crtend.o and runtime archives.
file(GLOB _zed_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${ZED_MINGW_TRIPLE}/*-posix)
list(SORT _zed_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _zed_gcc_dirs 0 ZED_MINGW_GCC_DIR)
if(NOT IS_DIRECTORY "${ZED_MINGW_GCC_DIR}/include/c++/${ZED_MINGW_TRIPLE}")
  message(FATAL_ERROR "no posix-thread GCC for ${ZED_MINGW_TRIPLE} under /usr/lib/gcc (scripts/setup installs it)")
endif()

# The sysroot keeps the build machine's own /usr/include and /usr/lib out of every search.
set(ZED_MINGW_SYSROOT /usr/${ZED_MINGW_TRIPLE})
set(_zed_cxx_include ${ZED_MINGW_GCC_DIR}/include/c++)
set(CMAKE_C_FLAGS_INIT "--sysroot=${ZED_MINGW_SYSROOT} -gcodeview -gno-codeview-command-line")
set(CMAKE_CXX_FLAGS_INIT
    "--sysroot=${ZED_MINGW_SYSROOT} -gcodeview -gno-codeview-command-line -nostdinc++ -isystem ${_zed_cxx_include} -isystem ${_zed_cxx_include}/${ZED_MINGW_TRIPLE} -isystem ${_zed_cxx_include}/backward")
# -pthread: the posix-thread runtime needs winpthread (the GCC driver adds it by itself).
# An empty --pdb= writes <image>.pdb beside the image. Link lines also carry the compile
# flags, which are unused there.
set(_zed_link_flags "--sysroot=${ZED_MINGW_SYSROOT} -Wno-unused-command-line-argument -fuse-ld=lld -B${ZED_MINGW_GCC_DIR} -L${ZED_MINGW_GCC_DIR} -pthread -Wl,--pdb=")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_zed_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_zed_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_zed_link_flags}")

set(CMAKE_FIND_ROOT_PATH ${ZED_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
