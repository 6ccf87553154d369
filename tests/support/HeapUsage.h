// How much heap memory a process holds, by the heaps' own accounting.
#pragma once

#include <windows.h>

namespace zedtest {

// The bytes of every heap block in use in the process: the process heap and the C
// runtime's, whichever an allocation came from.
SIZE_T HeapBytesInUse();

}  // namespace zedtest
