#include "agent/ServicePath.h"

#include "common/ExtendedPath.h"
#include "common/Handles.h"
#include "common/SafeStr.h"

#include <winnetwk.h>

#include <string.h>
#include <wchar.h>

namespace {

// How many SUBST drives on SUBST drives are followed; a longer chain is not translated.
const int MAX_DRIVE_HOPS = 8;

bool IsLetter(wchar_t ch)
{
    return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z');
}

// "X:" followed by a backslash or by nothing.
bool StartsWithDrive(const wchar_t* psz)
{
    return IsLetter(psz[0]) && psz[1] == L':' && (psz[2] == L'\\' || psz[2] == L'\0');
}

// szOut = pszBase without trailing backslashes, then pszRest; false when it does not fit.
bool Join(wchar_t* pszOut, size_t cchOut, const wchar_t* pszBase, size_t cchBase, const wchar_t* pszRest)
{
    while (cchBase > 0 && pszBase[cchBase - 1] == L'\\') --cchBase;
    if (cchBase >= cchOut) return false;
    wmemcpy(pszOut, pszBase, cchBase);
    pszOut[cchBase] = L'\0';
    return SUCCEEDED(StringCchCatW(pszOut, cchOut, pszRest));
}

// The target of a SUBST drive, "\??\..." as QueryDosDeviceW gives it, as a path that
// names it: "\??\C:\dir" is "C:\dir", "\??\UNC\server\share" is "\\server\share", and any
// other "\??\X" is "\\?\X". The text behind the drive letter of pszPath follows it.
bool SubstitutedPath(wchar_t* pszOut, size_t cchOut, const wchar_t* pszTarget, const wchar_t* pszRest)
{
    const wchar_t* pszName = pszTarget + 4;
    wchar_t szBase[REQUEST_PATH_CCH];
    szBase[0] = L'\0';
    if (IsLetter(pszName[0]) && pszName[1] == L':') {
        CopyStringCut(szBase, REQUEST_PATH_CCH, pszName);
    } else if (_wcsnicmp(pszName, L"UNC\\", 4) == 0) {
        if (FAILED(StringCchCatW(szBase, REQUEST_PATH_CCH, L"\\")) ||
            FAILED(StringCchCatW(szBase, REQUEST_PATH_CCH, pszName + 3)))
            return false;
    } else if (FAILED(StringCchCatW(szBase, REQUEST_PATH_CCH, L"\\\\?\\")) ||
               FAILED(StringCchCatW(szBase, REQUEST_PATH_CCH, pszName))) {
        return false;
    }
    return Join(pszOut, cchOut, szBase, wcslen(szBase), pszRest);
}

typedef DWORD(WINAPI* PFN_WNET_GET_UNIVERSAL_NAME_W)(LPCWSTR, DWORD, LPVOID, LPDWORD);

// The UNC path of a mapped drive's root "X:\" into pszUnc; NO_ERROR, or the error of the
// step that failed.
DWORD UniversalNameOfRoot(const wchar_t* pszRoot, wchar_t* pszUnc, size_t cchUnc)
{
    // From the system folder by its full path: a host's own folder comes first in the search
    // order, and an mpr.dll planted there would run in the host.
    wchar_t szMpr[MAX_PATH];
    UINT cchSystem = GetSystemDirectoryW(szMpr, MAX_PATH);
    if (cchSystem == 0) return GetLastError();
    if (cchSystem >= MAX_PATH || FAILED(StringCchCatW(szMpr, MAX_PATH, L"\\mpr.dll"))) return ERROR_BUFFER_OVERFLOW;
    CModule clsMpr(LoadLibraryExW(szMpr, NULL, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (clsMpr.Get() == NULL) return GetLastError();
    PFN_WNET_GET_UNIVERSAL_NAME_W pfnUniversalName = reinterpret_cast<PFN_WNET_GET_UNIVERSAL_NAME_W>(
        reinterpret_cast<void*>(GetProcAddress(clsMpr.Get(), "WNetGetUniversalNameW")));
    if (pfnUniversalName == NULL) return GetLastError();

    // The answer points into the buffer, behind the structure.
    union {
        UNIVERSAL_NAME_INFOW stInfo;
        BYTE abBytes[sizeof(UNIVERSAL_NAME_INFOW) + REQUEST_PATH_CCH * sizeof(wchar_t)];
    } uAnswer;
    memset(&uAnswer, 0, sizeof(uAnswer));
    DWORD cbAnswer = sizeof(uAnswer);
    DWORD dwResult = pfnUniversalName(pszRoot, UNIVERSAL_NAME_INFO_LEVEL, &uAnswer, &cbAnswer);
    if (dwResult != NO_ERROR) return dwResult;
    const wchar_t* pszName = uAnswer.stInfo.lpUniversalName;
    const BYTE* pbEnd = uAnswer.abBytes + sizeof(uAnswer);
    if (pszName == NULL || reinterpret_cast<const BYTE*>(pszName) < uAnswer.abBytes ||
        reinterpret_cast<const BYTE*>(pszName) >= pbEnd)
        return ERROR_INVALID_DATA;
    const size_t cchRoom = static_cast<size_t>(pbEnd - reinterpret_cast<const BYTE*>(pszName)) / sizeof(wchar_t);
    const size_t cchName = BoundedLength(pszName, cchRoom);
    if (cchName == cchRoom || cchName >= cchUnc) return ERROR_BUFFER_OVERFLOW;
    if (cchName < 3 || pszName[0] != L'\\' || pszName[1] != L'\\') return ERROR_INVALID_DATA;
    CopyStringCut(pszUnc, cchUnc, pszName);
    return NO_ERROR;
}

}  // namespace

CServicePath::CServicePath() : m_cchPath(0), m_nResult(SVCPATH_AS_GIVEN), m_dwError(NO_ERROR)
{
    m_szPath[0] = L'\0';
}

ServicePathResult CServicePath::Translate(const wchar_t* pszFull)
{
    m_dwError = NO_ERROR;
    m_cchPath = CopyStringCut(m_szPath, REQUEST_PATH_CCH, pszFull);
    m_nResult = SVCPATH_AS_GIVEN;
    if (pszFull == NULL) return m_nResult;

    const bool bExtended = IsExtendedLengthPath(pszFull);
    wchar_t szWork[REQUEST_PATH_CCH];
    CopyStringCut(szWork, REQUEST_PATH_CCH, bExtended ? pszFull + 4 : pszFull);
    if (!StartsWithDrive(szWork)) return m_nResult;  // a share, a volume or a device

    bool bTranslated = false;
    bool bEnded = false;  // the path names no drive of the session any more
    for (int nHop = 0; nHop < MAX_DRIVE_HOPS && !bEnded; ++nHop) {
        const wchar_t szDrive[3] = {szWork[0], L':', L'\0'};
        wchar_t szTarget[REQUEST_PATH_CCH];
        memset(szTarget, 0, sizeof(szTarget));
        DWORD cchTarget = QueryDosDeviceW(szDrive, szTarget, REQUEST_PATH_CCH - 1);
        if (cchTarget == 0 && GetLastError() != ERROR_FILE_NOT_FOUND) {
            m_dwError = GetLastError();
            break;
        }
        wchar_t szNext[REQUEST_PATH_CCH];
        if (cchTarget != 0 && wcsncmp(szTarget, L"\\??\\", 4) == 0) {
            // A SUBST drive (the first of the target names is the current one), maybe on
            // another one.
            if (!SubstitutedPath(szNext, REQUEST_PATH_CCH, szTarget, szWork + 2)) return TooLong();
            CopyStringCut(szWork, REQUEST_PATH_CCH, szNext);
            bTranslated = true;
            bEnded = !StartsWithDrive(szWork);
            continue;
        }
        const wchar_t szRoot[4] = {szWork[0], L':', L'\\', L'\0'};
        if (GetDriveTypeW(szRoot) == DRIVE_REMOTE) {
            wchar_t szUnc[REQUEST_PATH_CCH];
            m_dwError = UniversalNameOfRoot(szRoot, szUnc, REQUEST_PATH_CCH);
            if (m_dwError != NO_ERROR) break;
            if (!Join(szNext, REQUEST_PATH_CCH, szUnc, wcslen(szUnc), szWork + 2)) return TooLong();
            CopyStringCut(szWork, REQUEST_PATH_CCH, szNext);
            bTranslated = true;
        }
        bEnded = true;  // a share now, or a volume of the machine, or no drive at all
    }
    if (m_dwError == NO_ERROR && !bEnded) m_dwError = ERROR_CANT_RESOLVE_FILENAME;  // a chain without end
    if (m_dwError != NO_ERROR) return m_nResult = SVCPATH_UNTRANSLATED;
    if (!bTranslated) return m_nResult;

    // A "\\?\" path stays one: it is taken literally, trailing dots and blanks included.
    if (bExtended) {
        if (FAILED(BuildExtendedLengthPath(m_szPath, REQUEST_PATH_CCH, szWork))) return TooLong();
    } else {
        CopyStringCut(m_szPath, REQUEST_PATH_CCH, szWork);
    }
    m_cchPath = wcslen(m_szPath);
    return m_nResult = SVCPATH_TRANSLATED;
}

ServicePathResult CServicePath::TooLong()
{
    m_szPath[0] = L'\0';
    m_cchPath = 0;
    return m_nResult = SVCPATH_TOO_LONG;
}
