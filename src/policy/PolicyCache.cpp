#include "policy/PolicyCache.h"

#include "agent/AgentContract.h"
#include "common/FileAttributes.h"
#include "common/Handles.h"
#include "common/SafeStr.h"
#include "policy/PolicyLock.h"
#include "store/SecureStore.h"

#include <string.h>

namespace {

const DWORD CACHE_OPEN_ATTRIBUTES =
    FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN;

// The cache's last-write time; FALSE when it cannot be read.
BOOL GetLastWriteTime(const wchar_t* pszPath, FILETIME* pftLastWrite)
{
    CHandle hFile(
        CreateFileW(pszPath, GENERIC_READ, POLICY_FILE_SHARING, NULL, OPEN_EXISTING, CACHE_OPEN_ATTRIBUTES, NULL));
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
    CHandle hFile(
        CreateFileW(pszPath, GENERIC_READ, POLICY_FILE_SHARING, NULL, OPEN_EXISTING, CACHE_OPEN_ATTRIBUTES, NULL));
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

// Whether the master is there at all, readable or not: only a file that is not found (or a
// folder in its place) counts as no master. On Windows a user who may not read the policy
// folder gets access denied here, and that master exists.
BOOL DoesPolicyMasterExist(const wchar_t* pszMasterPath)
{
    DWORD dwAttributes = GetFileAttributesW(pszMasterPath);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES) return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    DWORD dwError = GetLastError();
    return dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND && dwError != ERROR_INVALID_NAME;
}

void NotifyAccess(const SPolicyRefreshHooks& stHooks, BOOL bStart)
{
    if (stHooks.pfnAccess != NULL) stHooks.pfnAccess(bStart);
}

// The copy that the rule asks for, where the mode allows one; TRUE when the cache may be
// loaded afterwards, FALSE when the master itself must be.
BOOL CopyForLoad(const wchar_t* pszMasterPath, const wchar_t* pszCachePath, PolicyRefreshMode eMode,
                 SPolicyRefreshOutcome* pstOutcome)
{
    if (eMode == PRM_PREVIEW) return FALSE;
    if (CopyPolicyMaster(pszMasterPath, pszCachePath)) return TRUE;
    pstOutcome->bCopyFailed = TRUE;
    return FALSE;
}

// A load of the cache keeps the cache's rules, one of the master never changes it; a
// preview changes neither.
BOOL LoadPolicyFile(CPolicyFuncsEx* pclsPolicy, const wchar_t* pszMasterPath, const wchar_t* pszCachePath,
                    PolicyListSource eSource, PolicyRefreshMode eMode, const SPolicyRefreshHooks& stHooks)
{
    BOOL bMaster = eSource == PLS_MASTER;
    PolicyStoreOwner eOwner = bMaster || eMode == PRM_PREVIEW ? PSO_AGENT : PSO_LIBRARY;
    BOOL bLoaded = pclsPolicy->LoadADEPolicy(bMaster ? pszMasterPath : pszCachePath, POLICY_LOCK_WAIT_MS, eOwner);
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
    DWORD dwSet = AttributesWithout(GetFileAttributesW(pszCachePath), COPY_BLOCKING_ATTRIBUTES);
    if (dwSet != 0) SetFileAttributesW(pszCachePath, dwSet);
    if (!CopyFileW(pszMasterPath, pszCachePath, FALSE)) return FALSE;
    // Another writer of the folder may have come between: only the master's copy is loaded.
    SStoreFacts stMaster, stCache;
    return ReadStoreFacts(pszMasterPath, &stMaster) && ReadStoreFacts(pszCachePath, &stCache) &&
           IsSameStore(stMaster, stCache);
}

BOOL RefreshAndLoadPolicyCache(CPolicyFuncsEx* pclsPolicy, const wchar_t* pszMasterPath, const wchar_t* pszCachePath,
                               const SPolicyRefreshHooks& stHooks, SPolicyRefreshOutcome* pstOutcome,
                               PolicyRefreshMode eMode)
{
    SPolicyRefreshOutcome stOutcome = {};
    stOutcome.bMasterExists = TRUE;

    NotifyAccess(stHooks, TRUE);
    stOutcome.eVerdict = JudgePolicyCache(pszMasterPath, pszCachePath);
    PolicyListSource eSource = PLS_CACHE;
    if (IsPolicyCacheCopied(stOutcome.eVerdict))
        eSource = CopyForLoad(pszMasterPath, pszCachePath, eMode, &stOutcome) ? PLS_CACHE_COPIED : PLS_MASTER;
    NotifyAccess(stHooks, FALSE);

    NotifyAccess(stHooks, TRUE);
    stOutcome.bLoaded = LoadPolicyFile(pclsPolicy, pszMasterPath, pszCachePath, eSource, eMode, stHooks);
    // A cache that does not load (cut short, planted, deleted by the load) is replaced once
    // more; whether the master can be read is asked within this access.
    stOutcome.bRetried = !stOutcome.bLoaded && eSource != PLS_MASTER && IsPolicyMasterReadable(pszMasterPath);
    if (!stOutcome.bLoaded && !stOutcome.bRetried) stOutcome.bMasterExists = DoesPolicyMasterExist(pszMasterPath);
    NotifyAccess(stHooks, FALSE);

    if (stOutcome.bRetried) {
        NotifyAccess(stHooks, TRUE);
        eSource = CopyForLoad(pszMasterPath, pszCachePath, eMode, &stOutcome) ? PLS_CACHE_COPIED : PLS_MASTER;
        stOutcome.bLoaded = LoadPolicyFile(pclsPolicy, pszMasterPath, pszCachePath, eSource, eMode, stHooks);
        if (!stOutcome.bLoaded) stOutcome.bMasterExists = DoesPolicyMasterExist(pszMasterPath);
        NotifyAccess(stHooks, FALSE);
    }
    stOutcome.eSource = stOutcome.bLoaded ? eSource : PLS_NONE;
    if (pstOutcome != NULL) *pstOutcome = stOutcome;
    return stOutcome.bLoaded;
}
