// The ADE extension list of the process: built once, by the first zmrIFF05 call, from the
// cache of the agent's policy store, and searched by every later call.
#pragma once

#include <windows.h>

#include "policy/PolicyFuncs.h"
#include "policy/WideStrBuf.h"

// Capacity of g_wszTmpFileExt at start: a list of up to 519 characters needs no growth.
const DWORD ADE_EXT_LIST_INITIAL_CCH = 520;

// Every extension of the policy followed by ";", the last one too; empty when the policy
// lists none or could not be loaded. Never null. Like the policy object, freed when this
// library is unloaded by FreeLibrary, never at process end (common/ProcessObject.h).
extern WideStrBuf& g_wszTmpFileExt;

class CPolicyListEx {
public:
    // Brings the cache up to date, loads it and rebuilds g_wszTmpFileExt, telling the
    // companion library around each policy access (two, or three when a cache that does
    // not load is replaced once more). 1 when the list was built; on 0 it is empty.
    static BOOL RefreshAdeList();

    // Appends the text of each entry, then ";", in list order.
    static void AppendExtensions(const CPolicyList& clsList, WideStrBuf* pList);

    // The policy object of the process.
    static CPolicyFuncsEx& m_clsPolicyFuncsEx;
};
