// Runs the marker calls through the DLL in a fresh process, so that the log's Debug switch
// is read from the INI the test wrote.
//   markerprobe PATH NAMEPART
// zmrIFF01 on PATH, a marker for PATH with zmrIFF03, zmrIFF01 on PATH again while the
// marker is open, then zmrIFF04. Prints "pid=<id> iff03=<r> held=<0|1> iff04=<r>", where held
// tells whether the event FIE@<id>_NAMEPART still existed after the second zmrIFF01.
#include "common/Handles.h"
#include "support/ZedDll.h"

#include <stdio.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return 2;
    zedtest::ZedDll dll;
    if (!dll.Load()) return 3;

    const wchar_t* pszPath = argv[1];
    std::wstring name = L"FIE@" + std::to_wstring(GetCurrentProcessId()) + L"_" + argv[2];
    DWORD dwStatus = 0;
    dll.pfnIFF01(pszPath);
    int nIff03 = dll.pfnIFF03(GetTickCount(), pszPath, &dwStatus);
    dll.pfnIFF01(pszPath);
    bool bHeld = CHandle(OpenEventW(SYNCHRONIZE, FALSE, name.c_str())).Holds();
    int nIff04 = dll.pfnIFF04(GetTickCount(), &dwStatus);
    printf("pid=%lu iff03=%d held=%d iff04=%d\n", GetCurrentProcessId(), nIff03, bHeld ? 1 : 0, nIff04);
    return 0;
}
