/* addin: an add-in DLL as a mail client loads it, by its full path from a folder of its own,
 * with the library of its width beside it (ZEDED4ED32.dll beside a 32-bit add-in,
 * ZEDED4ED64.dll beside a 64-bit one). It reaches the library through
 * include/zeded4ed_load.h, which loads the DLL from the add-in's folder by its full path:
 * linked through the import library, the add-in would not load at all (error 126), since
 * Windows does not search an add-in's folder for the add-in's imports.
 *
 * Build, from the package's folder:
 *   i686-w64-mingw32-gcc -shared -Iinclude samples/addin.c -o x86/addin.dll
 *   x86_64-w64-mingw32-gcc -shared -Iinclude samples/addin.c -o x64/addin.dll
 *   cl /nologo /W4 /LD /DUNICODE /D_UNICODE /Iinclude samples\addin.c
 * No import library is linked. Ship addin.dll and the DLL of its width in one folder.
 *
 * Its one export, as the mail client's add-in interface would call it:
 *   int AddinPrepareAttachment(const wchar_t* pszSource, const wchar_t* pszDestination,
 *                              wchar_t* pszSend, DWORD cchSend)
 * prepares pszSource as an attachment, DESTINATION being a new file name for the encrypted
 * copy. 1: pszSend holds the file to send and why; 0: nothing may be sent, pszSend says why.
 */
#include "zeded4ed_load.h"

#include <stdio.h>

static CRITICAL_SECTION g_csLoad;
static ZEDED4ED_LIBRARY g_stLib;
static int g_bTried;

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    (void)hInstance;
    if (dwReason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_csLoad);
    /* At process exit (pReserved set) the library may be gone already: leave it. */
    if (dwReason == DLL_PROCESS_DETACH && pReserved == NULL) {
        Zeded4edUnload(&g_stLib);
        DeleteCriticalSection(&g_csLoad);
    }
    return TRUE;
}

static int Say(wchar_t* pszOut, DWORD cch, const wchar_t* pszFormat, const wchar_t* pszPath, int nResult)
{
    if (cch > 0) {
        _snwprintf(pszOut, cch, pszFormat, pszPath);
        pszOut[cch - 1] = L'\0';
    }
    return nResult;
}

/* The library, loaded on the first call (never in DllMain, where the loader lock is held). */
static const ZEDED4ED_LIBRARY* Library(void)
{
    EnterCriticalSection(&g_csLoad);
    if (!g_bTried) {
        g_bTried = 1;
        Zeded4edLoad(&g_stLib);
    }
    LeaveCriticalSection(&g_csLoad);
    return g_stLib.hModule != NULL ? &g_stLib : NULL;
}

__declspec(dllexport) int AddinPrepareAttachment(const wchar_t* pszSource, const wchar_t* pszDestination,
                                                 wchar_t* pszSend, DWORD cchSend)
{
    const ZEDED4ED_LIBRARY* pLib = Library();
    DWORD dwStatus = IFERR_SUCCESS;
    int bMarker, bEncrypted;
    wchar_t szWhy[ZEDED4ED_LOAD_PATH_CCH + 160];

    if (pLib == NULL) {
        _snwprintf(szWhy, sizeof(szWhy) / sizeof(szWhy[0]), L"not sent: %hs (error %lu): %ls",
                   Zeded4edLoadStepText(g_stLib.nFailedStep), (unsigned long)g_stLib.dwError, g_stLib.szPath);
        szWhy[sizeof(szWhy) / sizeof(szWhy[0]) - 1] = L'\0';
        return Say(pszSend, cchSend, L"%ls", szWhy, 0);
    }
    if (pLib->zmrIFF01(pszSource)) return Say(pszSend, cchSend, L"send %ls (already protected)", pszSource, 1);
    /* Only a file that the add-in created may be deleted after a failure. */
    if (GetFileAttributesW(pszDestination) != INVALID_FILE_ATTRIBUTES)
        return Say(pszSend, cchSend, L"not sent: %ls exists already", pszDestination, 0);

    bMarker = pLib->zmrIFF03(GetTickCount(), pszSource, &dwStatus);
    bEncrypted = pLib->zmrIFF05(pszSource, pszDestination, &dwStatus);
    if (!bEncrypted && dwStatus == IFERR_POLICY_UNAVAILABLE)
        bEncrypted = pLib->zmrIFF02(pszSource, pszDestination, &dwStatus);
    if (bMarker) pLib->zmrIFF04(GetTickCount(), NULL);

    if (bEncrypted && pLib->zmrIFF01(pszDestination))
        return Say(pszSend, cchSend, L"send %ls (encrypted)", pszDestination, 1);
    if (!bEncrypted && (dwStatus == IFERR_NOT_TARGET || dwStatus == IFERR_NO_EXTENSION))
        return Say(pszSend, cchSend, L"send %ls (the policy does not encrypt it)", pszSource, 1);
    /* Any other outcome may leave a plain copy: never send it. */
    DeleteFileW(pszDestination);
    _snwprintf(szWhy, sizeof(szWhy) / sizeof(szWhy[0]), L"not sent: status %lu", (unsigned long)dwStatus);
    szWhy[sizeof(szWhy) / sizeof(szWhy[0]) - 1] = L'\0';
    return Say(pszSend, cchSend, L"%ls", szWhy, 0);
}
