#include "common/DeRuzPath.h"

#include "common/Handles.h"
#include "common/SafeStr.h"

#include <wchar.h>

BOOL GetDeRuzDirectory(wchar_t* pszOut)
{
    if (pszOut == NULL) return FALSE;

    UINT cchNeeded = GetSystemWindowsDirectoryW(NULL, 0);
    if (cchNeeded == 0) return FALSE;

    CHeapBlock<wchar_t> blkWinDir(static_cast<SIZE_T>(cchNeeded) + 1);
    wchar_t* pszWinDir = blkWinDir.Get();
    if (pszWinDir == NULL) return FALSE;
    if (GetSystemWindowsDirectoryW(pszWinDir, cchNeeded + 1) == 0) return FALSE;

    size_t cch = wcslen(pszWinDir);
    if (cch > 0 && pszWinDir[cch - 1] == L'\\') pszWinDir[cch - 1] = L'\0';

    // A Windows directory too long for the buffer is cut and still counts as found.
    StringCchPrintfW(pszOut, MAX_PATH, L"%s\\%s", pszWinDir, L"deruz");
    return TRUE;
}
