#include "policy/PolicyCache.h"

#include "agent/AgentContract.h"
#include "common/FileAttributes.h"
#include "common/Handles.h"
#include "common/SafeStr.h"
#include "policy/PolicyLock.h"
#include "store/SecureStore.h"

#include <string.h>

namespace {

BOOL IsFolder(const wchar_t* pszPath)
{
    DWORD dwAttributes = GetFileAttributesW(pszPath);
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void NotifyAccess(const SPolicyRefreshHooks& stHooks, BOOL bStart)
{
    if (stHooks.pfnAccess != NULL) stHooks.pfnAccess(bStart);
}

// The cache against the master's bytes: one read of the cache, compared whole. The date
// plays no part: CopyFileW hands the master's last-write time on, so a date would say when
// the agent wrote the master, not when the cache was copied.
PolicyCacheVerdict JudgeCache(const CStoreImage& clsMaster, const wchar_t* pszCachePath)
{
    CStoreImage clsCache;
    if (clsCache.Read(pszCachePath) && clsCache.SameBytes(clsMaster)) return PCV_KEEP;
    return IsFolder(pszCachePath) ? PCV_COPY_ONTO_FOLDER : PCV_COPY_DIFFERENT;
}

// The second access: the file the list may come from, loaded by its owner's rules (a
// preview keeps every file).
PolicyListSource LoadForList(CPolicyFuncsEx* pclsPolicy, const wchar_t* pszMasterPath, const wchar_t* pszCachePath,
                             const CStoreImage& clsMaster, PolicyListSource eSource, PolicyRefreshMode eMode,
                             SPolicyRefreshOutcome* pstOutcome)
{
    PolicyStoreOwner eCacheOwner = eMode == PRM_PREVIEW ? PSO_AGENT : PSO_LIBRARY;
    if (eSource == PLS_MASTER) {
        return pclsPolicy->LoadADEPolicy(pszMasterPath, POLICY_LOCK_WAIT_MS, PSO_AGENT) ? PLS_MASTER : PLS_NONE;
    }
    if (!clsMaster.IsRead()) {
        // No master at all: the cache is all there is, as it always was.
        return pclsPolicy->LoadADEPolicy(pszCachePath, POLICY_LOCK_WAIT_MS, eCacheOwner) ? eSource : PLS_NONE;
    }
    switch (pclsPolicy->LoadADEPolicyCopyOf(pszCachePath, clsMaster, POLICY_LOCK_WAIT_MS, eCacheOwner)) {
        case PLR_LOADED:
            return eSource;
        case PLR_FAILED:
            return PLS_NONE;  // the master's own bytes: the master itself gives no more
        default:
            // The copy failed, or someone changed the cache since: the master itself.
            pstOutcome->bCopyFailed = TRUE;
            return pclsPolicy->LoadADEPolicy(pszMasterPath, POLICY_LOCK_WAIT_MS, PSO_AGENT) ? PLS_MASTER : PLS_NONE;
    }
}

}  // namespace

BOOL FormatAdePolicyPaths(const wchar_t* pszDeRuzDir, wchar_t* pszMasterPath, wchar_t* pszCachePath)
{
    BOOL bMaster =
        FormatMaxPath(pszMasterPath, L"%s\\%s\\%s", pszDeRuzDir, POLICY_STORE_FOLDER, POLICY_STORE_FILE) >= 0;
    BOOL bCache = FormatMaxPath(pszCachePath, L"%s\\%s\\%s", pszDeRuzDir, POLICY_CACHE_FOLDER, POLICY_CACHE_FILE) >= 0;
    return bMaster && bCache;
}

BOOL DoesPolicyMasterExist(const wchar_t* pszMasterPath)
{
    // On Windows a user who may not read the policy folder gets access denied here, and
    // that master exists.
    DWORD dwAttributes = GetFileAttributesW(pszMasterPath);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES) return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    DWORD dwError = GetLastError();
    return dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND && dwError != ERROR_INVALID_NAME;
}

BOOL CopyPolicyMaster(const wchar_t* pszMasterPath, const wchar_t* pszCachePath)
{
    DWORD dwSet = AttributesWithout(GetFileAttributesW(pszCachePath), COPY_BLOCKING_ATTRIBUTES);
    if (dwSet != 0) SetFileAttributesW(pszCachePath, dwSet);
    return CopyFileW(pszMasterPath, pszCachePath, FALSE);
}

BOOL RefreshAndLoadPolicyCache(CPolicyFuncsEx* pclsPolicy, const wchar_t* pszMasterPath, const wchar_t* pszCachePath,
                               const SPolicyRefreshHooks& stHooks, SPolicyRefreshOutcome* pstOutcome,
                               PolicyRefreshMode eMode)
{
    SPolicyRefreshOutcome stOutcome = {};
    stOutcome.bMasterExists = TRUE;
    CStoreImage clsMaster;

    // First access: the master whole, the cache against it, the copy.
    NotifyAccess(stHooks, TRUE);
    stOutcome.bMasterRead = clsMaster.Read(pszMasterPath);
    PolicyListSource eSource = PLS_CACHE;
    if (!stOutcome.bMasterRead) {
        stOutcome.dwMasterError = clsMaster.GetError();
        // Held without read sharing, or denied by its access list: the cache cannot be
        // compared, so it decides nothing; the master itself is tried once more.
        stOutcome.bMasterExists = DoesPolicyMasterExist(pszMasterPath);
        stOutcome.eVerdict = stOutcome.bMasterExists ? PCV_MASTER_UNREADABLE : PCV_KEEP;
        if (stOutcome.bMasterExists) eSource = PLS_MASTER;
    } else {
        stOutcome.eVerdict = JudgeCache(clsMaster, pszCachePath);
        if (IsPolicyCacheCopied(stOutcome.eVerdict)) {
            if (eMode == PRM_PREVIEW) {
                eSource = PLS_MASTER;  // the copy would hold the master's bytes: the same list
            } else {
                stOutcome.bCopyFailed = !CopyPolicyMaster(pszMasterPath, pszCachePath);
                eSource = PLS_CACHE_COPIED;
            }
        }
    }
    NotifyAccess(stHooks, FALSE);

    // Second access: the load.
    NotifyAccess(stHooks, TRUE);
    stOutcome.eSource = LoadForList(pclsPolicy, pszMasterPath, pszCachePath, clsMaster, eSource, eMode, &stOutcome);
    stOutcome.bLoaded = stOutcome.eSource != PLS_NONE;
    if (!stOutcome.bLoaded && !stOutcome.bMasterRead) stOutcome.bMasterExists = DoesPolicyMasterExist(pszMasterPath);
    if (stHooks.pfnLoaded != NULL) stHooks.pfnLoaded(stOutcome.bLoaded);
    NotifyAccess(stHooks, FALSE);

    if (pstOutcome != NULL) *pstOutcome = stOutcome;
    return stOutcome.bLoaded;
}
