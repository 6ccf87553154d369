// zedctl policy: the automatic-encryption extension list that the library would build in a
// new process now, from the agent's store and the library's cache of it, which of the two
// files it comes from, and what zmrIFF05 answers then. It changes neither file and leaves
// the companion library out (PolicyPreview).
#include "Zedctl.h"

#include "Json.h"
#include "PolicyAnswer.h"
#include "PolicyPreview.h"

#include "common/SafeStr.h"

#include <wchar.h>

namespace {

// "last written 2026-12-22 14:07 UTC", or why there is no such date.
std::wstring LastWritten(const wchar_t* pszPath)
{
    WIN32_FILE_ATTRIBUTE_DATA stData;
    // Any failure to read the attributes counts as missing; the system error is read at once,
    // before another call can replace it.
    if (!GetFileAttributesExW(pszPath, GetFileExInfoStandard, &stData)) return L"missing" + ErrorSuffix(GetLastError());
    // A folder passes the attribute query too, so it needs its own test before its time could be
    // shown as that of a file.
    if (stData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return L"a folder";
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&stData.ftLastWriteTime, &st)) return L"last written at an unreadable time";
    wchar_t szDate[64];
    // FileTimeToSystemTime gives UTC without a local shift, which is what the label says. The text
    // takes 33 characters with a four-digit year, so 64 leaves room.
    StringCchPrintfW(szDate, 64, L"last written %04u-%02u-%02u %02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                     st.wMinute);
    return szDate;
}

std::wstring CacheVerdict(const SPolicyRefreshOutcome& stOutcome)
{
    switch (stOutcome.eVerdict) {
        case PCV_COPY_DIFFERENT:
            return L"not a copy of the master (missing, unreadable, or other bytes): the library copies the master "
                   L"over it";
        case PCV_COPY_ONTO_FOLDER:
            return L"a folder: the library's copy onto it fails, and it loads the master itself";
        case PCV_MASTER_UNREADABLE:
            return L"the master cannot be read" + ErrorSuffix(stOutcome.dwMasterError) +
                   L": the library builds no list from the cache, and tries the master itself";
        default:
            return stOutcome.bMasterRead
                       ? L"the master's copy, byte for byte: the library loads it as it is, whatever its date"
                       : L"there is no master: the library loads the cache as it is";
    }
}

// Which file the list that the library builds comes from.
std::wstring ListSource(const SPolicyPreview& stPreview)
{
    const SPolicyRefreshOutcome& stOutcome = stPreview.stOutcome;
    if (stOutcome.eSource == PLS_CACHE) return L"the cache, as it is";
    if (stOutcome.eVerdict == PCV_MASTER_UNREADABLE) return L"the master itself, read at the load";
    bool bCopies = stPreview.eWritability == PCW_WRITABLE;
    return bCopies ? L"the master, copied over the cache" : L"the master itself, as the copy over the cache fails";
}

}  // namespace

bool ComputePolicyAnswer(SPolicyAnswer* pstAnswer, std::wstring* pError)
{
    SPolicyPreview stPreview = PreviewNewHostPolicy();
    if (!stPreview.bPaths) {
        *pError = L"cannot build the paths of the policy files";
        return false;
    }
    pstAnswer->masterPath = stPreview.szMasterPath;
    pstAnswer->masterState = LastWritten(stPreview.szMasterPath);
    pstAnswer->bMasterExists = stPreview.stOutcome.bMasterExists != FALSE;
    pstAnswer->cachePath = stPreview.szCachePath;
    pstAnswer->cacheState = LastWritten(stPreview.szCachePath);
    pstAnswer->cacheRule = CacheVerdict(stPreview.stOutcome);
    if (stPreview.eWritability == PCW_NOT_WRITABLE) pstAnswer->cacheWritable = stPreview.whyNotWritable;
    pstAnswer->bLoaded = stPreview.eAnswer == PPA_LIST;
    pstAnswer->bUnavailable = stPreview.eAnswer == PPA_UNAVAILABLE;
    if (pstAnswer->bLoaded) pstAnswer->source = ListSource(stPreview);
    pstAnswer->extensions = stPreview.extensions;
    pstAnswer->otherEntries = stPreview.otherEntries;
    return true;
}

int CmdPolicy(int argc, wchar_t**)
{
    if (argc != 0) return UsageError(L"policy", L"takes no operands");

    SPolicyAnswer stAnswer;
    std::wstring error;
    if (!ComputePolicyAnswer(&stAnswer, &error)) {
        ErrLine(L"policy: " + error);
        return ZEDCTL_EXIT_FAILED;
    }
    // Without a master nothing failed: automatic encryption is simply not configured.
    int nExit = stAnswer.bLoaded         ? ZEDCTL_EXIT_OK
                : stAnswer.bMasterExists ? ZEDCTL_EXIT_FAILED
                                         : ZEDCTL_EXIT_NOT_CONFIGURED;
    if (JsonRequested()) {
        CJsonWriter clsJson;
        clsJson.Text(L"command", L"policy");
        clsJson.BeginObject(L"master").Text(L"path", stAnswer.masterPath).Text(L"state", stAnswer.masterState);
        clsJson.Bool(L"exists", stAnswer.bMasterExists).EndObject();
        clsJson.BeginObject(L"cache").Text(L"path", stAnswer.cachePath).Text(L"state", stAnswer.cacheState);
        clsJson.Text(L"rule", stAnswer.cacheRule);
        clsJson.TextOrNull(L"not_writable", stAnswer.cacheWritable.empty() ? NULL : stAnswer.cacheWritable.c_str());
        clsJson.EndObject();
        clsJson.Bool(L"loaded", stAnswer.bLoaded).Bool(L"unavailable", stAnswer.bUnavailable);
        clsJson.TextOrNull(L"source", stAnswer.bLoaded ? stAnswer.source.c_str() : NULL);
        clsJson.BeginArray(L"extensions");
        for (const std::wstring& ext : stAnswer.extensions) clsJson.Text(NULL, ext);
        clsJson.EndArray().Number(L"exit", nExit);
        OutLine(clsJson.Finish());
        return nExit;
    }
    OutLine(L"master  " + stAnswer.masterPath + L"  " + stAnswer.masterState);
    OutLine(L"cache   " + stAnswer.cachePath + L"  " + stAnswer.cacheState);
    OutLine(L"        " + stAnswer.cacheRule);
    if (!stAnswer.cacheWritable.empty())
        OutLine(L"        the cache cannot be written (" + stAnswer.cacheWritable +
                L"): the library loads the master itself");
    if (stAnswer.bUnavailable) {
        OutLine(
            L"list    none: the master exists but does not load, and every zmrIFF05 of a file with an "
            L"extension answers IFERR_POLICY_UNAVAILABLE (4106); the library tries again at most once a "
            L"minute");
        return nExit;
    }
    if (!stAnswer.bLoaded) {
        OutLine(stAnswer.bMasterExists
                    ? L"list    empty: the policy does not load, and every zmrIFF05 answers IFERR_NOT_TARGET"
                    : L"list    empty: no master, automatic encryption is not configured: every zmrIFF05 answers "
                      L"IFERR_NOT_TARGET");
        return nExit;
    }
    OutLine(L"from    " + stAnswer.source);
    std::wstring list;
    for (const std::wstring& ext : stAnswer.extensions) list += ext + L";";
    size_t cExtensions = stAnswer.extensions.size();
    OutLine(L"list    " + list + L"  (" + std::to_wstring(cExtensions) +
            (cExtensions == 1 ? L" extension)" : L" extensions)"));
    if (cExtensions == 0) OutLine(L"        no extension is listed: every zmrIFF05 answers IFERR_NOT_TARGET");
    return nExit;
}
