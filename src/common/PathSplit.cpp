#include "common/PathSplit.h"

#include "common/SafeStr.h"

#include <string.h>
#include <wchar.h>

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
    if (StringCchCatW(pszJoined, MAX_PATH, pszFirst) != S_OK || StringCchCatW(pszJoined, MAX_PATH, pszSecond) != S_OK) {
        pszJoined[0] = L'\0';
    }
}

// Where the parts of a path begin: behind a drive ("X:"), behind the last "\" or "/", at
// the last dot of the final component (the end when it has none).
struct SPathMarks {
    const wchar_t* pDirStart;
    const wchar_t* pNameStart;
    const wchar_t* pExtStart;
    const wchar_t* pEnd;
};

// The marks of the first cch characters of a path.
void FindPathMarks(const wchar_t* pszPath, size_t cch, SPathMarks* pMarks)
{
    pMarks->pEnd = pszPath + cch;
    pMarks->pDirStart = pszPath;
    if (cch >= 2 && pszPath[1] == L':') pMarks->pDirStart = pszPath + 2;
    pMarks->pNameStart = pMarks->pDirStart;
    for (const wchar_t* p = pMarks->pDirStart; p < pMarks->pEnd; ++p) {
        if (*p == L'\\' || *p == L'/') pMarks->pNameStart = p + 1;
    }
    pMarks->pExtStart = pMarks->pEnd;
    for (const wchar_t* p = pMarks->pNameStart; p < pMarks->pEnd; ++p) {
        if (*p == L'.') pMarks->pExtStart = p;
    }
}

}  // namespace

void SplitPathParts(const wchar_t* pszPath, SPathParts* pParts)
{
    memset(pParts, 0, sizeof(*pParts));
    if (pszPath == NULL) return;

    SPathMarks stMarks;
    FindPathMarks(pszPath, wcslen(pszPath), &stMarks);
    bool bFits = CopyPart(pParts->szDrive, PATH_DRIVE_CCH, pszPath, stMarks.pDirStart) &&
                 CopyPart(pParts->szDir, PATH_PART_CCH, stMarks.pDirStart, stMarks.pNameStart) &&
                 CopyPart(pParts->szName, PATH_PART_CCH, stMarks.pNameStart, stMarks.pExtStart) &&
                 CopyPart(pParts->szExt, PATH_PART_CCH, stMarks.pExtStart, stMarks.pEnd);
    if (!bFits) memset(pParts, 0, sizeof(*pParts));
}

size_t ResolvedPathLength(const wchar_t* pszPath)
{
    if (pszPath == NULL) return 0;
    SPathMarks stMarks;
    FindPathMarks(pszPath, wcslen(pszPath), &stMarks);
    const wchar_t* pEnd = stMarks.pEnd;
    for (const wchar_t* p = stMarks.pNameStart; p < pEnd; ++p) {
        if (*p == L':') pEnd = p;  // the first ':' begins a stream name
    }
    // The "\\?\" form names the file as written, trailing blanks and dots included.
    bool bLiteral = wcsncmp(pszPath, L"\\\\?\\", 4) == 0;
    while (!bLiteral && pEnd > stMarks.pNameStart && (pEnd[-1] == L' ' || pEnd[-1] == L'.')) --pEnd;
    return static_cast<size_t>(pEnd - pszPath);
}

bool MayBeGeneratedShortName(const wchar_t* pszPath, size_t cch)
{
    if (pszPath == NULL) return false;
    SPathMarks stMarks;
    FindPathMarks(pszPath, cch, &stMarks);
    for (const wchar_t* p = stMarks.pNameStart; p < stMarks.pEnd; ++p) {
        if (*p == L'~') return true;
    }
    return false;
}

const wchar_t* FindFinalExtension(const wchar_t* pszPath, size_t* pcchExt)
{
    *pcchExt = 0;
    if (pszPath == NULL) return NULL;
    SPathMarks stMarks;
    FindPathMarks(pszPath, ResolvedPathLength(pszPath), &stMarks);
    // A folder of one "\" (the root) counts as none.
    size_t cchDir = static_cast<size_t>(stMarks.pNameStart - stMarks.pDirStart);
    bool bNoFolder = cchDir == 0 || (cchDir == 1 && stMarks.pDirStart[0] == L'\\');
    if (bNoFolder && stMarks.pNameStart == stMarks.pExtStart) return NULL;
    *pcchExt = static_cast<size_t>(stMarks.pEnd - stMarks.pExtStart);
    return stMarks.pExtStart;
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
