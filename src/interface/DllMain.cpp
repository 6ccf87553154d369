#include "interface/ProcessState.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH) OnProcessAttach();
    if (dwReason == DLL_PROCESS_DETACH) OnProcessDetach();
    return TRUE;
}
