#include "support/MutexProbe.h"

#include <string>
#include <thread>

namespace zedtest {

DWORD ProbeMutexFromOtherThread(const wchar_t* pszName)
{
    std::wstring name = pszName;
    DWORD dwResult = WAIT_FAILED;
    std::thread probe([&] {
        HANDLE hMutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (hMutex == NULL) return;
        dwResult = WaitForSingleObject(hMutex, 0);
        if (dwResult == WAIT_OBJECT_0 || dwResult == WAIT_ABANDONED) ReleaseMutex(hMutex);
        CloseHandle(hMutex);
    });
    probe.join();
    return dwResult;
}

}  // namespace zedtest
