#include "common/PathSplit.h"

#include "common/SafeStr.h"

#include <string.h>

namespace {

bool CopyPart(wchar_t* pszDest, size_t cchDest, const wchar_t* pFrom, const wchar_t* pTo)
{
    size_t cch = static_cast<size_t>(pTo - pFrom);
    if (cch >= cchDest) return false;
    memcpy(pszDest, pFrom, cch * sizeof(wchar_t));
    pszDest[cch] = L'\0';
    return true;
}

// Joins two texts into a 260-character buffer; a join that does not fit gives an empty text.
void JoinMaxPath(wchar_t* pszJoined, const wchar_t* pszFirst, const wchar_t* pszSecond)
{
    pszJoined[0] = L'\0';
    if (StringCchCatW(pszJoined, MAX_PATH, pszFirst) != S_OK ||
        StringCchCatW(pszJoined, MAX_PATH, pszSecond) != S_OK) {
        pszJoined[0] = L'\0';
    }
}

}  // namespace

void SplitPathParts(const wchar_t* pszPath, SPathParts* pParts)
{
    memset(pParts, 0, sizeof(*pParts));
    if (pszPath == NULL) return;

    const wchar_t* pEnd = pszPath + wcslen(pszPath);
    const wchar_t* pDirStart = pszPath;
    if (pszPath[0] != L'\0' && pszPath[1] == L':') pDirStart = pszPath + 2;

    const wchar_t* pNameStart = pDirStart;
    for (const wchar_t* p = pDirStart; p < pEnd; ++p) {
        if (*p == L'\\' || *p == L'/') pNameStart = p + 1;
    }
    const wchar_t* pExtStart = pEnd;
    for (const wchar_t* p = pNameStart; p < pEnd; ++p) {
        if (*p == L'.') pExtStart = p;
    }

    bool bFits = CopyPart(pParts->szDrive, PATH_DRIVE_CCH, pszPath, pDirStart) &&
                 CopyPart(pParts->szDir, PATH_PART_CCH, pDirStart, pNameStart) &&
                 CopyPart(pParts->szName, PATH_PART_CCH, pNameStart, pExtStart) &&
                 CopyPart(pParts->szExt, PATH_PART_CCH, pExtStart, pEnd);
    if (!bFits) memset(pParts, 0, sizeof(*pParts));
}

BOOL SplitFilePath(const wchar_t* pszPath, wchar_t* pszExt, wchar_t* pszDirName, int cchDirName)
{
    if (pszPath == NULL) return FALSE;

    SPathParts stParts;
    SplitPathParts(pszPath, &stParts);

    size_t cchDir = wcslen(stParts.szDir);
    if (cchDir > 0 && stParts.szDir[cchDir - 1] == L'\\') stParts.szDir[cchDir - 1] = L'\0';

    if (pszDirName != NULL && cchDirName > 0) {
        wchar_t szJoined[MAX_PATH];
        JoinMaxPath(szJoined, stParts.szDir, stParts.szName);
        CopyStringCut(pszDirName, static_cast<size_t>(cchDirName), szJoined);
    }
    if (pszExt != NULL) CopyStringCut(pszExt, MAX_PATH, stParts.szExt);
    return TRUE;
}

wchar_t* GetFileNameWithExt(wchar_t* pszOut, const wchar_t* pszPath)
{
    SPathParts stParts;
    SplitPathParts(pszPath, &stParts);

    wchar_t szJoined[MAX_PATH];
    JoinMaxPath(szJoined, stParts.szName, stParts.szExt);
    if (pszOut != NULL) CopyStringCut(pszOut, FILE_NAME_WITH_EXT_CCH, szJoined);
    return pszOut;
}
