/* addin_host ADDIN SOURCE DESTINATION: a mail client as add-ins meet it. It loads the add-in
 * DLL by its full path with LoadLibraryW (no altered search path: the add-in's folder is not
 * searched for the add-in's imports) from a folder of its own, and has it prepare one
 * attachment. Prints "loaded" or "LoadLibraryW failed: error N", then the add-in's answer.
 * Exit: 0 sent, 1 not sent, 3 the add-in did not load, 2 usage. */
#include <windows.h>

#include <stdio.h>

typedef int (*PrepareFn)(const wchar_t*, const wchar_t*, wchar_t*, DWORD);

int wmain(int argc, wchar_t** argv)
{
    HMODULE hAddin;
    PrepareFn pfnPrepare;
    wchar_t szSend[2048];
    int bSent;
    if (argc != 4) {
        fwprintf(stderr, L"usage: addin_host ADDIN SOURCE DESTINATION\n");
        return 2;
    }
    hAddin = LoadLibraryW(argv[1]);
    if (hAddin == NULL) {
        wprintf(L"LoadLibraryW failed: error %lu\n", (unsigned long)GetLastError());
        return 3;
    }
    wprintf(L"loaded\n");
    pfnPrepare = (PrepareFn)(void (*)(void))GetProcAddress(hAddin, "AddinPrepareAttachment");
    if (pfnPrepare == NULL) {
        wprintf(L"no AddinPrepareAttachment: error %lu\n", (unsigned long)GetLastError());
        return 3;
    }
    bSent = pfnPrepare(argv[2], argv[3], szSend, sizeof(szSend) / sizeof(szSend[0]));
    wprintf(L"%ls\n", szSend);
    FreeLibrary(hAddin);
    return bSent ? 0 : 1;
}
