#include "interface/ProcessState.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID lpReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH) OnProcessAttach();
    // lpReserved is null when FreeLibrary unloads the library, non-null at process end.
    if (dwReason == DLL_PROCESS_DETACH) OnProcessDetach(lpReserved != NULL);
    return TRUE;
}
