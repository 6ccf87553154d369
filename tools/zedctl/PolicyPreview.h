// What a new host process gets from the agent's policy store and the library's cache of it,
// found without changing either file: the library's own rule and loads, run in the mode
// that copies nothing and keeps every file, and whether the cache could take the copy
// that the rule asks for. For the subcommands that report on the policy; they print it.
#pragma once

#include <windows.h>

#include "policy/PolicyCache.h"

#include <string>
#include <vector>

// What zmrIFF05 answers in a new host process, for a source with an extension.
enum PolicyPreviewAnswer {
    PPA_LIST,         // from the list: the listed extensions are targets, IFERR_NOT_TARGET for others
    PPA_NO_LIST,      // no list and no store: IFERR_NOT_TARGET for every file
    PPA_UNAVAILABLE,  // no list although the store exists: IFERR_POLICY_UNAVAILABLE for every file
};

// Whether the cache could be written by this user, where a copy is due.
enum PolicyCacheWritability {
    PCW_NOT_ASKED,     // no copy is due
    PCW_WRITABLE,      // an open for writing (or a new file in its folder) succeeded
    PCW_NOT_WRITABLE,  // it did not: the library loads the master itself
};

struct SPolicyPreview {
    BOOL bPaths;  // the DE-RUZ directory and both paths could be had; nothing else is set otherwise
    wchar_t szMasterPath[MAX_PATH];
    wchar_t szCachePath[MAX_PATH];
    SPolicyRefreshOutcome stOutcome;  // as the library's refresh reports it
    PolicyCacheWritability eWritability;
    std::wstring whyNotWritable;  // e.g. "the folder ... does not exist"
    PolicyPreviewAnswer eAnswer;
    std::vector<std::wstring> extensions;    // the entries that begin with a dot, in list order
    std::vector<std::wstring> otherEntries;  // the rest, which no extension is compared with
};

SPolicyPreview PreviewNewHostPolicy();
