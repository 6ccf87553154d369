// The built DLL, loaded by path and bound by export name, exactly as an add-in does.
#pragma once

#include <windows.h>

namespace zedtest {

typedef int(WINAPI* PFN_ZMRIFF01)(const wchar_t*);
typedef int(WINAPI* PFN_ZMRIFF02)(const wchar_t*, const wchar_t*, DWORD*);
typedef int(WINAPI* PFN_ZMRIFF03)(DWORD, const wchar_t*, DWORD*);
typedef int(WINAPI* PFN_ZMRIFF04)(DWORD, DWORD*);
typedef int(WINAPI* PFN_ZMRIFF05)(const wchar_t*, const wchar_t*, DWORD*);

struct ZedDll {
    HMODULE hModule = NULL;
    PFN_ZMRIFF01 pfnIFF01 = NULL;
    PFN_ZMRIFF02 pfnIFF02 = NULL;
    PFN_ZMRIFF03 pfnIFF03 = NULL;
    PFN_ZMRIFF04 pfnIFF04 = NULL;
    PFN_ZMRIFF05 pfnIFF05 = NULL;

    // Loads ZEDED4ED32.dll from the program's folder; false when it or an export is missing.
    bool Load();
    ~ZedDll();
};

}  // namespace zedtest
