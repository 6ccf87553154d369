// The ADE extension list of the process: built once, by the first zmrIFF05 call, from the
// cache of the agent's policy store, and searched by every later call.
#pragma once

#include <windows.h>

#include "policy/PolicyCache.h"
#include "policy/PolicyFuncs.h"
#include "policy/WideStrBuf.h"

// Capacity of g_wszTmpFileExt at start: a list of up to 519 characters needs no growth.
const DWORD ADE_EXT_LIST_INITIAL_CCH = 520;
// While the agent's store exists but no list could be loaded, zmrIFF05 tries again at most
// this often.
const DWORD ADE_RETRY_INTERVAL_MS = 60000;

// Every extension of the policy followed by ";", the last one too; empty when the policy
// lists none or could not be loaded. Never null. Like the policy object, freed when this
// library is unloaded by FreeLibrary, never at process end (common/ProcessObject.h).
extern WideStrBuf& g_wszTmpFileExt;

// Named as its log records name it ("CPolicyListEx::RefreshAdeList()"); the file, after what it does.
class CPolicyListEx {
public:
    // Brings the cache up to date, loads it and rebuilds g_wszTmpFileExt, telling the
    // companion library around each of the two policy accesses. 1 when the list was built;
    // on 0 it is empty, and *pbMasterExists (may be null) tells whether the agent's store
    // exists all the same (it may exist and not be readable).
    static BOOL RefreshAdeList(BOOL* pbMasterExists = NULL);

    // Appends the text of each entry, then ";", in list order. FALSE, with the text as it
    // was, when the joined text cannot be allocated.
    static BOOL AppendExtensions(const CPolicyList& clsList, WideStrBuf* pList);

    // The policy object of the process.
    static CPolicyFuncsEx& m_clsPolicyFuncsEx;
};

// When zmrIFF05 refreshes the list: on the first call of the process, and, while the
// agent's store exists but no list could be loaded from it ("policy unavailable"), again
// at most once per interval, until a list is loaded. One instance per process.
class CAdeListGate {
public:
    CAdeListGate() : m_bRefreshed(FALSE), m_bUnavailable(FALSE), m_bAlerted(FALSE), m_dwLastTryTick(0) {}
    CAdeListGate(const CAdeListGate&) = delete;
    CAdeListGate& operator=(const CAdeListGate&) = delete;

    // Refreshes when due; TRUE when g_wszTmpFileExt answers for the process, FALSE while the
    // policy is unavailable. The first time it becomes so, an alert record is written.
    BOOL Ensure(DWORD dwNowTick, DWORD dwRetryIntervalMs = ADE_RETRY_INTERVAL_MS);

private:
    BOOL m_bRefreshed;
    BOOL m_bUnavailable;
    BOOL m_bAlerted;
    DWORD m_dwLastTryTick;
};
