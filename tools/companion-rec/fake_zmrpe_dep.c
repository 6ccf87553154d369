/* A library that one build of the fake companion imports, as the agent's companion may
   import libraries of its own: the tests place it beside the companion in the DE-RUZ
   folder, under the name that the companion imports (FAKE_ZMRPE_DEPENDENCY_DLL). */
#include <windows.h>

#include "FakeZmrpe.h"

static HMODULE g_hSelf = NULL;

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved)
{
    (void)lpReserved;
    if (dwReason == DLL_PROCESS_ATTACH) g_hSelf = hInstance;
    return TRUE;
}

/* The file this library was loaded from, cut to cch characters. cdecl: one symbol name for
   its import in both widths. */
DWORD FakeDependencyPath(wchar_t* pszPath, DWORD cch)
{
    DWORD cchPath = GetModuleFileNameW(g_hSelf, pszPath, cch);
    if (cch > 0) pszPath[cch - 1] = L'\0';
    return cchPath;
}
