// The five exports of the library of the program's own width (ZEDED4ED32.dll for 32-bit
// programs, ZEDED4ED64.dll for 64-bit ones), loaded by path and bound by name exactly as an
// add-in does. Header-only, so that zedctl and the tests share it without linking each other.
#pragma once

#include <windows.h>

#include "common/Handles.h"
#include "zeded4ed.h"

#include <string.h>
#include <wchar.h>

#if defined(_WIN64)
const wchar_t ZED_DLL_FILE_NAME[] = L"ZEDED4ED64.dll";
#else
const wchar_t ZED_DLL_FILE_NAME[] = L"ZEDED4ED32.dll";
#endif

// Taken from the public header's prototypes, so that the binding cannot drift from them.
typedef decltype(&zmrIFF01) PFN_ZMRIFF01;
typedef decltype(&zmrIFF02) PFN_ZMRIFF02;
typedef decltype(&zmrIFF03) PFN_ZMRIFF03;
typedef decltype(&zmrIFF04) PFN_ZMRIFF04;
typedef decltype(&zmrIFF05) PFN_ZMRIFF05;

class CZedDll {
public:
    PFN_ZMRIFF01 pfnIFF01 = NULL;
    PFN_ZMRIFF02 pfnIFF02 = NULL;
    PFN_ZMRIFF03 pfnIFF03 = NULL;
    PFN_ZMRIFF04 pfnIFF04 = NULL;
    PFN_ZMRIFF05 pfnIFF05 = NULL;

    // The DLL's path in the folder of the running program, into cchOut characters;
    // FALSE when it does not fit.
    static BOOL PathBesideProgram(wchar_t* pszOut, size_t cchOut)
    {
        wchar_t szExe[MAX_PATH];
        DWORD cchExe = GetModuleFileNameW(NULL, szExe, MAX_PATH);
        if (cchExe == 0 || cchExe >= MAX_PATH) return FALSE;
        const wchar_t* pSlash = wcsrchr(szExe, L'\\');
        size_t cchDir = pSlash != NULL ? static_cast<size_t>(pSlash - szExe) + 1 : 0;
        size_t cchName = wcslen(ZED_DLL_FILE_NAME);
        if (cchDir + cchName + 1 > cchOut) return FALSE;
        memcpy(pszOut, szExe, cchDir * sizeof(wchar_t));
        memcpy(pszOut + cchDir, ZED_DLL_FILE_NAME, (cchName + 1) * sizeof(wchar_t));
        return TRUE;
    }

    // Loads the DLL and binds all five exports. FALSE when the DLL or an export is
    // missing; GetLastError() then tells why (LoadLibraryExW's or GetProcAddress's error).
    // dwFlags are LoadLibraryExW's: 0 loads as LoadLibraryW does.
    BOOL LoadFrom(const wchar_t* pszDllPath, DWORD dwFlags = 0)
    {
        Unbind();
        m_modDll.Reset(LoadLibraryExW(pszDllPath, NULL, dwFlags));
        if (m_modDll.Get() == NULL) return FALSE;
        pfnIFF01 = Bind<PFN_ZMRIFF01>("zmrIFF01");
        pfnIFF02 = Bind<PFN_ZMRIFF02>("zmrIFF02");
        pfnIFF03 = Bind<PFN_ZMRIFF03>("zmrIFF03");
        pfnIFF04 = Bind<PFN_ZMRIFF04>("zmrIFF04");
        pfnIFF05 = Bind<PFN_ZMRIFF05>("zmrIFF05");
        if (pfnIFF01 && pfnIFF02 && pfnIFF03 && pfnIFF04 && pfnIFF05) return TRUE;
        DWORD dwError = GetLastError();
        Unbind();
        SetLastError(dwError);
        return FALSE;
    }

    // Loads the library from the folder of the running program.
    BOOL Load()
    {
        wchar_t szPath[MAX_PATH];
        if (!PathBesideProgram(szPath, MAX_PATH)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        return LoadFrom(szPath);
    }

private:
    CModule m_modDll;

    template <typename PFN>
    PFN Bind(const char* pszName)
    {
        return reinterpret_cast<PFN>(reinterpret_cast<void*>(GetProcAddress(m_modDll.Get(), pszName)));
    }

    void Unbind()
    {
        pfnIFF01 = NULL;
        pfnIFF02 = NULL;
        pfnIFF03 = NULL;
        pfnIFF04 = NULL;
        pfnIFF05 = NULL;
        m_modDll.Free();
    }
};
