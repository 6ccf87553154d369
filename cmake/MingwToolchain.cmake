# What both toolchain files share: Windows through the posix-thread mingw-w64 compilers of
# ZED_MINGW_TRIPLE (GoogleTest needs std::mutex), programs run under Wine by scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ZED_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZED_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZED_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZED_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
