#include "support/HandleProbe.h"

namespace zedtest {

std::vector<HANDLE> OpenHandleValues()
{
    const ULONG_PTR PROBE_END = 0x10000;  // far above what a test process holds
    std::vector<HANDLE> handles;
    for (ULONG_PTR uValue = 4; uValue < PROBE_END; uValue += 4) {
        HANDLE h = reinterpret_cast<HANDLE>(uValue);
        DWORD dwFlags = 0;
        if (GetHandleInformation(h, &dwFlags)) handles.push_back(h);
    }
    return handles;
}

}  // namespace zedtest
