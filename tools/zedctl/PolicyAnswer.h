// The automatic-encryption list that a new host process gets now, and from which file:
// computed once for `zedctl policy` and `zedctl doctor` alike, changing neither file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct SPolicyAnswer {
    std::wstring masterPath, masterState;  // the state: "last written ...", "missing (...)", "a folder"
    std::wstring cachePath, cacheState;
    bool bMasterExists = false;
    std::wstring cacheRule;                  // what the library does with the cache
    bool bLoaded = false;                    // a list loads
    bool bUnavailable = false;               // no list although the master exists: zmrIFF05 answers 4106
    std::wstring cacheWritable;              // why the cache cannot take the copy that is due; empty when it can
    std::wstring source;                     // which file the list comes from, when it loads
    std::vector<std::wstring> extensions;    // the entries that begin with a dot, in list order
    std::vector<std::wstring> otherEntries;  // the rest, which no extension is compared with
};

// False when the answer cannot be computed (no paths, no scratch folder); *pError says why.
bool ComputePolicyAnswer(SPolicyAnswer* pstAnswer, std::wstring* pError);
