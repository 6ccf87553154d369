/*
 * zeded4ed_load.h: loads the library of the caller's width (ZEDED4ED32.dll in a 32-bit
 * module, ZEDED4ED64.dll in a 64-bit one) from the folder of the module that calls it, by
 * its full path, and binds its five exports. For add-ins: a DLL that a mail client loads
 * by its full path from the add-in's own folder.
 *
 * Why an add-in needs it: Windows does not search an add-in's folder for the add-in's own
 * imports. A host that loads C:\addin\addin.dll with LoadLibraryW from C:\client\ gets
 * error 126 (ERROR_MOD_NOT_FOUND) when addin.dll imports ZEDED4ED64.dll through the import
 * library, although the DLL lies beside it: the folder of the host's program is searched,
 * the add-in's is not. The import library is right for a program (its own folder is
 * searched) and for a host that loads its add-ins with LOAD_WITH_ALTERED_SEARCH_PATH.
 *
 *   ZEDED4ED_LIBRARY stLib;
 *   if (!Zeded4edLoad(&stLib)) ... Zeded4edLoadStepText(stLib.nFailedStep), stLib.dwError
 *   stLib.zmrIFF05(pszSource, pszDestination, &dwStatus);
 *   Zeded4edUnload(&stLib);
 *
 * Call it outside DllMain (the loader lock is held there), for example on the add-in's
 * first call or its start-up call. Header-only, C89 and C++: every function is static.
 * Include it instead of zeded4ed.h, or after it: the status codes come from zeded4ed.h.
 */
#ifndef ZEDED4ED_LOAD_H
#define ZEDED4ED_LOAD_H

#ifndef ZEDED4ED_DYNAMIC
#define ZEDED4ED_DYNAMIC /* the exports are reached through the structure, not imported */
#endif
#include "zeded4ed.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN64
#define ZEDED4ED_DLL_NAME L"ZEDED4ED64.dll"
#else
#define ZEDED4ED_DLL_NAME L"ZEDED4ED32.dll"
#endif

/* The step of Zeded4edLoad that failed. */
#define ZEDED4ED_LOAD_OK 0
#define ZEDED4ED_LOAD_OWN_MODULE 1 /* GetModuleHandleExW: the calling module not found */
#define ZEDED4ED_LOAD_OWN_PATH 2   /* GetModuleFileNameW: its path, or the DLL's beside it, too long */
#define ZEDED4ED_LOAD_LIBRARY 3    /* LoadLibraryExW of the DLL's full path (126: it is not there) */
#define ZEDED4ED_LOAD_EXPORT 4     /* GetProcAddress: an export missing (pszMissingExport names it) */

/* Longest path of the DLL, in characters with the terminator. */
#define ZEDED4ED_LOAD_PATH_CCH 1024

typedef struct ZEDED4ED_LIBRARY {
    HMODULE hModule; /* the loaded DLL; NULL when not loaded */
    int(WINAPI* zmrIFF01)(const wchar_t* pszPath);
    int(WINAPI* zmrIFF02)(const wchar_t* pszSource, const wchar_t* pszDestination, DWORD* pdwStatus);
    int(WINAPI* zmrIFF03)(DWORD dwTick, const wchar_t* pszPath, DWORD* pdwStatus);
    int(WINAPI* zmrIFF04)(DWORD dwTick, DWORD* pdwStatus);
    int(WINAPI* zmrIFF05)(const wchar_t* pszSource, const wchar_t* pszDestination, DWORD* pdwStatus);
    int nFailedStep;                        /* ZEDED4ED_LOAD_OK, or the step that failed */
    DWORD dwError;                          /* GetLastError() of that step */
    const char* pszMissingExport;           /* with ZEDED4ED_LOAD_EXPORT: the export's name */
    wchar_t szPath[ZEDED4ED_LOAD_PATH_CCH]; /* the DLL's full path, as loaded or tried */
} ZEDED4ED_LIBRARY;

/* What a step is, for a message. */
static __inline const char* Zeded4edLoadStepText(int nStep)
{
    switch (nStep) {
        case ZEDED4ED_LOAD_OK:
            return "loaded";
        case ZEDED4ED_LOAD_OWN_MODULE:
            return "the calling module cannot be found (GetModuleHandleExW)";
        case ZEDED4ED_LOAD_OWN_PATH:
            return "the calling module's path cannot be read or is too long (GetModuleFileNameW)";
        case ZEDED4ED_LOAD_LIBRARY:
            return "the DLL beside the calling module does not load (LoadLibraryExW)";
        case ZEDED4ED_LOAD_EXPORT:
            return "the DLL lacks an export (GetProcAddress)";
        default:
            return "unknown step";
    }
}

static __inline int Zeded4edLoadFailed(ZEDED4ED_LIBRARY* pLib, int nStep, DWORD dwError)
{
    pLib->nFailedStep = nStep;
    pLib->dwError = dwError;
    if (pLib->hModule != NULL) FreeLibrary(pLib->hModule);
    pLib->hModule = NULL;
    return 0;
}

/* Unloads the DLL that Zeded4edLoad loaded; the pointers are cleared. */
static __inline void Zeded4edUnload(ZEDED4ED_LIBRARY* pLib)
{
    if (pLib->hModule != NULL) FreeLibrary(pLib->hModule);
    pLib->hModule = NULL;
    pLib->zmrIFF01 = NULL;
    pLib->zmrIFF02 = NULL;
    pLib->zmrIFF03 = NULL;
    pLib->zmrIFF04 = NULL;
    pLib->zmrIFF05 = NULL;
}

/* Loads the DLL of this width from the folder of the module that this code is compiled
 * into, and binds the five exports. 1 when all is bound; 0 with nFailedStep and dwError
 * set and nothing loaded. Each successful call takes one reference on the DLL. */
static __inline int Zeded4edLoad(ZEDED4ED_LIBRARY* pLib)
{
    /* Any address inside the calling module names it: this function's own static. */
    static const char s_chInThisModule = 0;
    HMODULE hSelf = NULL;
    DWORD cchModule, cchName = (DWORD)(sizeof(ZEDED4ED_DLL_NAME) / sizeof(wchar_t)), i;
    wchar_t* pszName;
    FARPROC apfn[5];
    static const char* const apszNames[5] = {"zmrIFF01", "zmrIFF02", "zmrIFF03", "zmrIFF04", "zmrIFF05"};

    ZeroMemory(pLib, sizeof(*pLib));
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)&s_chInThisModule, &hSelf))
        return Zeded4edLoadFailed(pLib, ZEDED4ED_LOAD_OWN_MODULE, GetLastError());
    cchModule = GetModuleFileNameW(hSelf, pLib->szPath, ZEDED4ED_LOAD_PATH_CCH);
    if (cchModule == 0 || cchModule >= ZEDED4ED_LOAD_PATH_CCH)
        return Zeded4edLoadFailed(pLib, ZEDED4ED_LOAD_OWN_PATH,
                                  cchModule == 0 ? GetLastError() : (DWORD)ERROR_INSUFFICIENT_BUFFER);
    /* The module's folder, then the DLL's name. */
    pszName = pLib->szPath + cchModule;
    while (pszName > pLib->szPath && pszName[-1] != L'\\' && pszName[-1] != L'/') --pszName;
    if ((DWORD)(pszName - pLib->szPath) + cchName > ZEDED4ED_LOAD_PATH_CCH)
        return Zeded4edLoadFailed(pLib, ZEDED4ED_LOAD_OWN_PATH, ERROR_INSUFFICIENT_BUFFER);
    for (i = 0; i < cchName; ++i) pszName[i] = ZEDED4ED_DLL_NAME[i];

    /* By its full path; the altered search path finds the DLL's own imports from its
     * folder (it imports system DLLs only). */
    pLib->hModule = LoadLibraryExW(pLib->szPath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (pLib->hModule == NULL) return Zeded4edLoadFailed(pLib, ZEDED4ED_LOAD_LIBRARY, GetLastError());
    for (i = 0; i < 5; ++i) {
        apfn[i] = GetProcAddress(pLib->hModule, apszNames[i]);
        if (apfn[i] == NULL) {
            pLib->pszMissingExport = apszNames[i];
            return Zeded4edLoadFailed(pLib, ZEDED4ED_LOAD_EXPORT, GetLastError());
        }
    }
    /* GetProcAddress's result is cast to the export's type through void (*)(void), the one
     * function type that compilers accept a cast from and to without a warning. */
    pLib->zmrIFF01 = (int(WINAPI*)(const wchar_t*))(void (*)(void))apfn[0];
    pLib->zmrIFF02 = (int(WINAPI*)(const wchar_t*, const wchar_t*, DWORD*))(void (*)(void))apfn[1];
    pLib->zmrIFF03 = (int(WINAPI*)(DWORD, const wchar_t*, DWORD*))(void (*)(void))apfn[2];
    pLib->zmrIFF04 = (int(WINAPI*)(DWORD, DWORD*))(void (*)(void))apfn[3];
    pLib->zmrIFF05 = (int(WINAPI*)(const wchar_t*, const wchar_t*, DWORD*))(void (*)(void))apfn[4];
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif /* ZEDED4ED_LOAD_H */
