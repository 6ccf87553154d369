// The handles a process holds, found by probing handle values: GetProcessHandleCount
// answers 0 under Wine, so a count from it proves nothing.
#pragma once

#include <windows.h>

#include <vector>

namespace zedtest {

// Every value below 0x10000 that GetHandleInformation accepts, in ascending order.
std::vector<HANDLE> OpenHandleValues();

}  // namespace zedtest
