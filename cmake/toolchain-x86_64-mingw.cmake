# The 64-bit tree: ZEDED4ED64.dll and its programs for x86_64 Windows.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZED_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
