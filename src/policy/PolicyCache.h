// The library's cache of the agent's ADE policy store: where the two files lie, the rule
// that decides when the master is copied over the cache, and the refresh that copies and
// loads. The cache lies in a folder that every user can write, so it is trusted only as
// a copy of the master: whenever the master can be read and the cache's header or length
// differs from it, the master is copied over the cache whatever the cache's date (the
// load checks the cache's digest against its own header, so those two are enough).
#pragma once

#include <windows.h>

#include "policy/PolicyFuncs.h"

// The master store and the cache, each into MAX_PATH characters, from the DE-RUZ directory.
// FALSE when a path does not fit (it is then empty).
BOOL FormatAdePolicyPaths(const wchar_t* pszDeRuzDir, wchar_t* pszMasterPath, wchar_t* pszCachePath);

enum PolicyCacheState {
    PCS_MISSING,           // no such file, or it cannot be reached
    PCS_FOLDER,            // a folder: a copy onto it fails
    PCS_OLDER,             // last written (its UTC date) on another day than today's local date
    PCS_TODAY,             // last written today
    PCS_TIMES_UNREADABLE,  // it cannot be opened for its times
};

// The cache's state by its attributes and its date.
PolicyCacheState GetPolicyCacheState(const wchar_t* pszCachePath);

enum PolicyCacheVerdict {
    PCV_KEEP,              // loaded as it is: it matches the master and is from today, or the master cannot be read
    PCV_COPY_DIFFERENT,    // missing, or its header or length differs from the master's: the master is copied
    PCV_COPY_OLDER,        // it matches the master but is not from today: copied again, as every day
    PCV_COPY_ONTO_FOLDER,  // a folder: the copy onto it fails, and so does the load
};

// What the refresh does with the cache before loading it. *pbMasterReadable (may be
// null) tells whether the master's header and length could be read.
PolicyCacheVerdict JudgePolicyCache(const wchar_t* pszMasterPath, const wchar_t* pszCachePath,
                                    BOOL* pbMasterReadable = NULL);

inline BOOL IsPolicyCacheCopied(PolicyCacheVerdict eVerdict)
{
    return eVerdict != PCV_KEEP;
}

// Copies the master over the cache, first clearing the cache's read-only, hidden and system
// attributes, which would make the copy fail (and the copy hands the master's on).
BOOL CopyPolicyMaster(const wchar_t* pszMasterPath, const wchar_t* pszCachePath);

// Called with TRUE before and FALSE after each access to the policy files; after each
// load with its result. Either may be null.
struct SPolicyRefreshHooks {
    void (*pfnAccess)(BOOL bStart);
    void (*pfnLoaded)(BOOL bLoaded);
};

struct SPolicyRefreshOutcome {
    PolicyCacheVerdict eVerdict;  // the judgement before the first load
    BOOL bRetried;                // the first load failed and the master was copied once more
    BOOL bLoaded;                 // the last load's result
};

// One refresh of the cache and its load into pclsPolicy. First access: the judgement and
// the copy it asks for. Second: the load. When that fails and the master can be read, a
// third: the master copied once more and loaded again. A failed copy leaves the cache as
// it was. The result is the last load's.
BOOL RefreshAndLoadPolicyCache(CPolicyFuncsEx* pclsPolicy, const wchar_t* pszMasterPath, const wchar_t* pszCachePath,
                               const SPolicyRefreshHooks& stHooks, SPolicyRefreshOutcome* pstOutcome = NULL);
