#include "policy/PolicyCache.h"

#include "agent/AgentContract.h"
#include "common/Handles.h"
#include "common/SafeStr.h"
#include "store/SecureStore.h"

#include <string.h>

namespace {

const DWORD CACHE_OPEN_ATTRIBUTES =
    FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN;

// The cache's last-write time; FALSE when it cannot be read.
BOOL GetLastWriteTime(const wchar_t* pszPath, FILETIME* pftLastWrite)
{
    CHandle hFile(CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              CACHE_OPEN_ATTRIBUTES, NULL));
    if (!hFile.Holds()) return FALSE;
    FILETIME ftCreation, ftLastAccess;
    return GetFileTime(hFile.Get(), &ftCreation, &ftLastAccess, pftLastWrite);
}

// What the refresh compares of a store file, its header (or as much of it as the file
// holds) and its length, and the last-write time that the daily rule judges.
struct SStoreFacts {
    BYTE baHeader[SECURE_STORE_HEADER_BYTES];
    DWORD cbHeader;
    LARGE_INTEGER liSize;
    BOOL bTimeRead;
    FILETIME ftLastWrite;
};

// One open for all of them; FALSE when the file cannot be opened and read.
BOOL ReadStoreFacts(const wchar_t* pszPath, SStoreFacts* pstFacts)
{
    ZeroMemory(pstFacts, sizeof(*pstFacts));
    CHandle hFile(CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              CACHE_OPEN_ATTRIBUTES, NULL));
    if (!hFile.Holds() || !GetFileSizeEx(hFile.Get(), &pstFacts->liSize)) return FALSE;
    FILETIME ftCreation, ftLastAccess;
    pstFacts->bTimeRead = GetFileTime(hFile.Get(), &ftCreation, &ftLastAccess, &pstFacts->ftLastWrite);
    return ReadFile(hFile.Get(), pstFacts->baHeader, sizeof(pstFacts->baHeader), &pstFacts->cbHeader, NULL);
}

BOOL IsSameStore(const SStoreFacts& stA, const SStoreFacts& stB)
{
    return stA.liSize.QuadPart == stB.liSize.QuadPart && stA.cbHeader == stB.cbHeader &&
           memcmp(stA.baHeader, stB.baHeader, stA.cbHeader) == 0;
}

// The date of a last write as the file system keeps it (UTC) against today's local date;
// a time that cannot be turned into a date counts as unread.
PolicyCacheState JudgeLastWrite(const FILETIME& ftLastWrite)
{
    SYSTEMTIME stWritten, stToday;
    if (!FileTimeToSystemTime(&ftLastWrite, &stWritten)) return PCS_TIMES_UNREADABLE;
    GetLocalTime(&stToday);
    bool bToday =
        stWritten.wYear == stToday.wYear && stWritten.wMonth == stToday.wMonth && stWritten.wDay == stToday.wDay;
    return bToday ? PCS_TODAY : PCS_OLDER;
}

BOOL IsPolicyMasterReadable(const wchar_t* pszMasterPath)
{
    SStoreFacts stMaster;
    return ReadStoreFacts(pszMasterPath, &stMaster);
}

void NotifyAccess(const SPolicyRefreshHooks& stHooks, BOOL bStart)
{
    if (stHooks.pfnAccess != NULL) stHooks.pfnAccess(bStart);
}

BOOL LoadCache(CPolicyFuncsEx* pclsPolicy, const wchar_t* pszCachePath, const SPolicyRefreshHooks& stHooks)
{
    BOOL bLoaded = pclsPolicy->LoadADEPolicy(pszCachePath);
    if (stHooks.pfnLoaded != NULL) stHooks.pfnLoaded(bLoaded);
    return bLoaded;
}

}  // namespace

BOOL FormatAdePolicyPaths(const wchar_t* pszDeRuzDir, wchar_t* pszMasterPath, wchar_t* pszCachePath)
{
    BOOL bMaster =
        FormatMaxPath(pszMasterPath, L"%s\\%s\\%s", pszDeRuzDir, POLICY_STORE_FOLDER, POLICY_STORE_FILE) >= 0;
    BOOL bCache = FormatMaxPath(pszCachePath, L"%s\\%s\\%s", pszDeRuzDir, POLICY_CACHE_FOLDER, POLICY_CACHE_FILE) >= 0;
    return bMaster && bCache;
}

PolicyCacheState GetPolicyCacheState(const wchar_t* pszCachePath)
{
    DWORD dwAttributes = GetFileAttributesW(pszCachePath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) return PCS_MISSING;
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) return PCS_FOLDER;
    FILETIME ftLastWrite;
    if (!GetLastWriteTime(pszCachePath, &ftLastWrite)) return PCS_TIMES_UNREADABLE;
    return JudgeLastWrite(ftLastWrite);
}

PolicyCacheVerdict JudgePolicyCache(const wchar_t* pszMasterPath, const wchar_t* pszCachePath, BOOL* pbMasterReadable)
{
    SStoreFacts stMaster, stCache;
    BOOL bMasterReadable = ReadStoreFacts(pszMasterPath, &stMaster);
    if (pbMasterReadable != NULL) *pbMasterReadable = bMasterReadable;
    // Without a master to copy, the cache is all there is.
    if (!bMasterReadable) return PCV_KEEP;

    if (!ReadStoreFacts(pszCachePath, &stCache)) {
        // Missing, held without read sharing, or a folder, onto which the copy fails.
        DWORD dwAttributes = GetFileAttributesW(pszCachePath);
        bool bFolder = dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
        return bFolder ? PCV_COPY_ONTO_FOLDER : PCV_COPY_DIFFERENT;
    }
    if (!IsSameStore(stMaster, stCache)) return PCV_COPY_DIFFERENT;
    // The master's copy: the daily rule, which keeps a cache whose times cannot be read.
    return stCache.bTimeRead && JudgeLastWrite(stCache.ftLastWrite) == PCS_OLDER ? PCV_COPY_OLDER : PCV_KEEP;
}

BOOL CopyPolicyMaster(const wchar_t* pszMasterPath, const wchar_t* pszCachePath)
{
    const DWORD dwBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    DWORD dwAttributes = GetFileAttributesW(pszCachePath);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (dwAttributes & dwBlocking)) {
        DWORD dwKept = dwAttributes & ~dwBlocking;
        SetFileAttributesW(pszCachePath, dwKept != 0 ? dwKept : FILE_ATTRIBUTE_NORMAL);
    }
    return CopyFileW(pszMasterPath, pszCachePath, FALSE);
}

BOOL RefreshAndLoadPolicyCache(CPolicyFuncsEx* pclsPolicy, const wchar_t* pszMasterPath, const wchar_t* pszCachePath,
                               const SPolicyRefreshHooks& stHooks, SPolicyRefreshOutcome* pstOutcome)
{
    NotifyAccess(stHooks, TRUE);
    PolicyCacheVerdict eVerdict = JudgePolicyCache(pszMasterPath, pszCachePath);
    if (IsPolicyCacheCopied(eVerdict)) CopyPolicyMaster(pszMasterPath, pszCachePath);  // a failure leaves the cache
    NotifyAccess(stHooks, FALSE);

    NotifyAccess(stHooks, TRUE);
    BOOL bLoaded = LoadCache(pclsPolicy, pszCachePath, stHooks);
    NotifyAccess(stHooks, FALSE);

    // A cache that does not load (cut short, planted, deleted by the load) is replaced once more.
    BOOL bRetried = !bLoaded && IsPolicyMasterReadable(pszMasterPath);
    if (bRetried) {
        NotifyAccess(stHooks, TRUE);
        CopyPolicyMaster(pszMasterPath, pszCachePath);
        bLoaded = LoadCache(pclsPolicy, pszCachePath, stHooks);
        NotifyAccess(stHooks, FALSE);
    }
    if (pstOutcome != NULL) {
        pstOutcome->eVerdict = eVerdict;
        pstOutcome->bRetried = bRetried;
        pstOutcome->bLoaded = bLoaded;
    }
    return bLoaded;
}
