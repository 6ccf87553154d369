// Opens a marker through the DLL in a fresh process, then unloads the DLL with FreeLibrary
// while the marker is still open, as an add-in that is unloaded without zmrIFF04 does.
//   unloadprobe PATH NAMEPART
// Prints "iff03=<r> held=<0|1> after=<0|1>": whether the event FIE@<pid>_NAMEPART existed
// while the DLL was loaded, and after it was unloaded.
#include "common/Handles.h"
#include "support/ZedDll.h"

#include <stdio.h>

#include <string>

namespace {

bool EventExists(const std::wstring& name)
{
    return CHandle(OpenEventW(SYNCHRONIZE, FALSE, name.c_str())).Holds();
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return 2;
    const std::wstring name = L"FIE@" + std::to_wstring(GetCurrentProcessId()) + L"_" + argv[2];
    int nIff03 = 0;
    bool bHeld = false;
    {
        zedtest::ZedDll dll;  // FreeLibrary when it ends
        if (!dll.Load()) return 3;
        DWORD dwStatus = 0;
        nIff03 = dll.pfnIFF03(GetTickCount(), argv[1], &dwStatus);
        bHeld = EventExists(name);
    }
    if (GetModuleHandleW(ZED_DLL_FILE_NAME) != NULL) return 4;  // still loaded: nothing shown
    printf("iff03=%d held=%d after=%d\n", nIff03, bHeld ? 1 : 0, EventExists(name) ? 1 : 0);
    return 0;
}
