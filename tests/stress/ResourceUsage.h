// What a process holds of the system's resources, so that a run can tell whether the
// library gave back everything it took: the open handles, found by probing handle values
// (GetProcessHandleCount answers 0 under Wine), and the private bytes committed (the
// commit charge: PrivateUsage, which Wine leaves 0, or PagefileUsage, which Windows
// documents as the same value).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zedstress {

struct SResourceUsage {
    std::vector<HANDLE> handles;
    SIZE_T cbPrivate = 0;
};

// False when the system does not tell the private bytes: a comparison of them would prove nothing.
bool MeasureResourceUsage(SResourceUsage* pstUsage);

// Empty when the handles grew by at most cHandleSlack and the private bytes by at most
// cbPrivateSlack; otherwise what grew, with the values of the new handles.
std::string CompareResourceUsage(const SResourceUsage& stBefore, const SResourceUsage& stAfter, size_t cHandleSlack,
                                 SIZE_T cbPrivateSlack);

}  // namespace zedstress
