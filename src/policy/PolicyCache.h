// The library's cache of the agent's ADE policy store: where the two files lie, the rule
// that decides when the master is copied over the cache, and the refresh that copies and
// loads. The cache lies in a folder that every user can write, so it is trusted only as
// a copy of the master: each refresh reads the master whole, and a list is built only from
// those bytes or from a cache that holds exactly them. A cache that holds them is never
// copied again, whatever its date; any other cache is replaced by a copy. Where the master
// exists but cannot be read, no list is built from the cache at all. A load of the master
// never changes it.
#pragma once

#include <windows.h>

#include "policy/PolicyFuncs.h"

// The master store and the cache, each into MAX_PATH characters, from the DE-RUZ directory.
// FALSE when a path does not fit (it is then empty).
BOOL FormatAdePolicyPaths(const wchar_t* pszDeRuzDir, wchar_t* pszMasterPath, wchar_t* pszCachePath);

enum PolicyCacheVerdict {
    PCV_KEEP,               // the master's bytes, or there is no master: loaded as it is
    PCV_COPY_DIFFERENT,     // missing, unreadable or other bytes than the master's: the master is copied
    PCV_COPY_ONTO_FOLDER,   // a folder: the copy onto it fails, and the master itself is loaded
    PCV_MASTER_UNREADABLE,  // the master exists but cannot be read: the cache is not used
};

inline BOOL IsPolicyCacheCopied(PolicyCacheVerdict eVerdict)
{
    return eVerdict == PCV_COPY_DIFFERENT || eVerdict == PCV_COPY_ONTO_FOLDER;
}

// Whether the master is there at all, readable or not: only a file that is not found (or a
// folder in its place) counts as no master.
BOOL DoesPolicyMasterExist(const wchar_t* pszMasterPath);

// Copies the master over the cache, first clearing the cache's read-only, hidden and system
// attributes, which make the copy fail on Windows (and the copy hands the master's on).
// CopyFileW's result; the load that follows compares what the cache then holds.
BOOL CopyPolicyMaster(const wchar_t* pszMasterPath, const wchar_t* pszCachePath);

// Called with TRUE before and FALSE after each access to the policy files; after the
// load with its result. Either may be null.
struct SPolicyRefreshHooks {
    void (*pfnAccess)(BOOL bStart);
    void (*pfnLoaded)(BOOL bLoaded);
};

enum PolicyRefreshMode {
    PRM_HOST,     // as a host process: the cache is copied over and loaded by the cache's rules
    PRM_PREVIEW,  // changes no file: where a copy is due, the master itself is loaded, as
                  // when the copy fails, which gives the same list; every load keeps its file
};

// Which file the list was loaded from.
enum PolicyListSource {
    PLS_NONE,          // none loaded
    PLS_CACHE,         // the cache as it was: the master's bytes, or there is no master
    PLS_CACHE_COPIED,  // the cache, just made a copy of the master
    PLS_MASTER,        // the master itself: no copy was made (preview), or the cache did not then hold its bytes
};

struct SPolicyRefreshOutcome {
    PolicyCacheVerdict eVerdict;  // the judgement before the load
    BOOL bMasterRead;             // the master was read whole in the first access
    DWORD dwMasterError;          // when it was not: the system's error of that read
    BOOL bCopyFailed;             // a copy over the cache failed, or the cache did not hold the master's bytes after it
    BOOL bLoaded;                 // the load's result
    PolicyListSource eSource;
    BOOL bMasterExists;  // when nothing loaded: the master exists (it may be unreadable); else TRUE
};

// One refresh of the cache and its load into pclsPolicy, in two accesses. First: the master
// read whole, the cache compared with it byte for byte, and the copy that the verdict asks
// for. Second: the load, of the cache when it holds the master's bytes (or, with no master,
// as it is), else of the master itself; a master that exists but could not be read is
// tried once more there, never the cache. Every open of either file lies between the
// access hooks. A load of the master never changes it. The result is the load's.
BOOL RefreshAndLoadPolicyCache(CPolicyFuncsEx* pclsPolicy, const wchar_t* pszMasterPath, const wchar_t* pszCachePath,
                               const SPolicyRefreshHooks& stHooks, SPolicyRefreshOutcome* pstOutcome = NULL,
                               PolicyRefreshMode eMode = PRM_HOST);
