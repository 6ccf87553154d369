# The 32-bit tree: ZEDED4ED32.dll and its programs for i686 Windows.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZED_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
