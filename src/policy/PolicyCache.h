// The library's daily cache of the agent's ADE policy store: where the two files lie, and
// the rule that decides when the master is copied over the cache.
#pragma once

#include <windows.h>

// The master store and the cache, each into MAX_PATH characters, from the DE-RUZ directory.
// FALSE when a path does not fit (it is then empty).
BOOL FormatAdePolicyPaths(const wchar_t* pszDeRuzDir, wchar_t* pszMasterPath, wchar_t* pszCachePath);

enum PolicyCacheState {
    PCS_MISSING,           // no such file, or it cannot be reached: replaced
    PCS_FOLDER,            // a folder: replaced, which fails
    PCS_OLDER,             // last written (its UTC date) on another day than today's local date: replaced
    PCS_TODAY,             // last written today: kept
    PCS_TIMES_UNREADABLE,  // it cannot be opened for its times: kept
};

PolicyCacheState GetPolicyCacheState(const wchar_t* pszCachePath);

// The states in which the master is copied over the cache.
inline BOOL IsPolicyCacheStale(PolicyCacheState eState)
{
    return eState == PCS_MISSING || eState == PCS_FOLDER || eState == PCS_OLDER;
}

// Copies the master over the cache when the cache is stale. A failed copy leaves the cache
// as it was and is not reported.
void UpdatePolicyCache(const wchar_t* pszMasterPath, const wchar_t* pszCachePath);
