// One host of the load benchmark: loads the DLL as an add-in does, tells the benchmark it is
// loaded, waits for the common start and makes its requests one after the other, as one
// mail client does (the library runs one call at a time in a process).
//   loadhost REQUESTS SRC DSTDIR
// Prints one line per request, "STATUS MILLISECONDS", and exits with 0; 2 on bad arguments,
// 3 when the DLL does not load or the start never comes.
#include "LoadHostNames.h"

#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) return 2;
    const int nRequests = _wtoi(argv[1]);
    const std::wstring source = argv[2], dstDir = argv[3];
    zedtest::ZedDll dll;
    if (nRequests < 1 || !dll.Load()) return 3;

    HANDLE hLoaded = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, LOAD_HOSTS_LOADED_SEMAPHORE);
    HANDLE hGo = OpenEventW(SYNCHRONIZE, FALSE, LOAD_HOSTS_GO_EVENT);
    if (hLoaded == NULL || hGo == NULL) return 3;
    ReleaseSemaphore(hLoaded, 1, NULL);
    DWORD dwWait = WaitForSingleObject(hGo, LOAD_HOSTS_GO_WAIT_MS);
    CloseHandle(hLoaded);
    CloseHandle(hGo);
    if (dwWait != WAIT_OBJECT_0) return 3;

    LARGE_INTEGER liFreq;
    QueryPerformanceFrequency(&liFreq);
    for (int i = 0; i < nRequests; ++i) {
        std::wstring dst = dstDir + L"\\r" + std::to_wstring(i) + L".doc";
        DWORD dwStatus = 0xDEADBEEF;
        LARGE_INTEGER liStart, liEnd;
        QueryPerformanceCounter(&liStart);
        dll.pfnIFF02(source.c_str(), dst.c_str(), &dwStatus);
        QueryPerformanceCounter(&liEnd);
        printf("%lu %.3f\n", dwStatus, 1000.0 * double(liEnd.QuadPart - liStart.QuadPart) / double(liFreq.QuadPart));
    }
    return 0;
}
