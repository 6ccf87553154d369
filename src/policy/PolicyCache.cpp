#include "policy/PolicyCache.h"

#include "agent/AgentContract.h"
#include "common/Handles.h"
#include "common/SafeStr.h"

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
    SYSTEMTIME stWritten, stToday;
    if (!GetLastWriteTime(pszCachePath, &ftLastWrite) || !FileTimeToSystemTime(&ftLastWrite, &stWritten))
        return PCS_TIMES_UNREADABLE;
    // The date of the last write as the file system keeps it (UTC), against today's local date.
    GetLocalTime(&stToday);
    bool bToday =
        stWritten.wYear == stToday.wYear && stWritten.wMonth == stToday.wMonth && stWritten.wDay == stToday.wDay;
    return bToday ? PCS_TODAY : PCS_OLDER;
}

void UpdatePolicyCache(const wchar_t* pszMasterPath, const wchar_t* pszCachePath)
{
    if (IsPolicyCacheStale(GetPolicyCacheState(pszCachePath))) CopyFileW(pszMasterPath, pszCachePath, FALSE);
}
