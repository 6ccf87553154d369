// One host of the load benchmark: loads the DLL as an add-in does, tells the benchmark it is
// loaded, waits for the common start and makes its requests one after the other, as one
// mail client does (the library runs one call at a time in a process).
//   loadhost REQUESTS SRC DSTDIR LOADED_EVENT
// Prints one line per request, "STATUS MILLISECONDS", and exits with 0; otherwise with a
// LoadHostExit code, after a line on stderr that says why.
#include "LoadHostNames.h"

#include "common/Handles.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) return LOADHOST_BAD_ARGUMENTS;
    const int nRequests = _wtoi(argv[1]);
    const std::wstring source = argv[2], dstDir = argv[3];
    if (nRequests < 1) return LOADHOST_BAD_ARGUMENTS;
    zedtest::ZedDll dll;
    if (!dll.Load()) {
        fprintf(stderr, "loadhost: the DLL did not load, error %lu\n", GetLastError());
        return LOADHOST_DLL_NOT_LOADED;
    }

    const wchar_t* apszNames[] = {argv[4], LOAD_HOSTS_GO_EVENT, LOAD_HOSTS_CALLED_OFF_EVENT};
    const DWORD adwRights[] = {EVENT_MODIFY_STATE, SYNCHRONIZE, SYNCHRONIZE};
    CHandle ahEvents[3];
    for (int i = 0; i < 3; ++i) {
        ahEvents[i].Reset(OpenEventW(adwRights[i], FALSE, apszNames[i]));
        if (!ahEvents[i].Holds()) {
            fprintf(stderr, "loadhost: the benchmark's event %ls cannot be opened, error %lu\n", apszNames[i],
                    GetLastError());
            return LOADHOST_NO_BENCH_OBJECTS;
        }
    }
    const CHandle &hLoaded = ahEvents[0], &hGo = ahEvents[1], &hCalledOff = ahEvents[2];
    SetEvent(hLoaded.Get());
    DWORD dwWait = WaitForSingleObject(hGo.Get(), LOAD_HOSTS_GO_WAIT_MS);
    if (dwWait != WAIT_OBJECT_0 || WaitForSingleObject(hCalledOff.Get(), 0) == WAIT_OBJECT_0) {
        fprintf(stderr, "loadhost: %s\n", dwWait == WAIT_OBJECT_0 ? "the crowd was called off" : "no start came");
        return LOADHOST_NO_START;
    }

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
