// zedctl policy: the automatic-encryption extension list that the library would build in a
// new process now, from the agent's store and the library's cache of it, which of the two
// files it comes from, and what zmrIFF05 answers then. It changes neither file and leaves
// the companion library out (PolicyPreview).
#include "Zedctl.h"

#include "PolicyPreview.h"

#include "common/SafeStr.h"

#include <wchar.h>

namespace {

// "last written 2026-12-22 14:07 UTC", or why there is no such date.
std::wstring LastWritten(const wchar_t* pszPath)
{
    WIN32_FILE_ATTRIBUTE_DATA stData;
    if (!GetFileAttributesExW(pszPath, GetFileExInfoStandard, &stData)) return L"missing" + ErrorSuffix(GetLastError());
    if (stData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return L"a folder";
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&stData.ftLastWriteTime, &st)) return L"last written at an unreadable time";
    wchar_t szDate[64];
    StringCchPrintfW(szDate, 64, L"last written %04u-%02u-%02u %02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                     st.wMinute);
    return szDate;
}

const wchar_t* CacheVerdict(PolicyCacheVerdict eVerdict, BOOL bMasterReadable)
{
    switch (eVerdict) {
        case PCV_COPY_DIFFERENT:
            return L"not a copy of the master (missing, or another header or length): the library copies the master "
                   L"over it";
        case PCV_COPY_OLDER:
            return L"a copy of the master, not from today (its UTC date against the local date): the library copies "
                   L"the master over it again";
        case PCV_COPY_ONTO_FOLDER:
            return L"a folder: the library's copy onto it fails, and it loads the master itself";
        default:
            return bMasterReadable ? L"a copy of the master from today: the library loads it as it is"
                                   : L"the master cannot be read: the library loads the cache as it is";
    }
}

// Which file the list that the library builds comes from.
std::wstring ListSource(const SPolicyPreview& stPreview)
{
    const SPolicyRefreshOutcome& stOutcome = stPreview.stOutcome;
    if (stOutcome.eSource == PLS_CACHE) return L"the cache, as it is";
    bool bCopies = stPreview.eWritability == PCW_WRITABLE;
    if (stOutcome.bRetried)
        return bCopies ? L"the master, copied over the cache once more after the cache did not load"
                       : L"the master itself, after the cache did not load and the copy over it fails";
    return bCopies ? L"the master, copied over the cache" : L"the master itself, as the copy over the cache fails";
}

}  // namespace

int CmdPolicy(int argc, wchar_t**)
{
    if (argc != 0) return UsageError(L"policy", L"takes no operands");

    SPolicyPreview stPreview = PreviewNewHostPolicy();
    if (!stPreview.bPaths) {
        ErrLine(L"policy: cannot build the paths of the policy files");
        return ZEDCTL_EXIT_FAILED;
    }
    OutLine(std::wstring(L"master  ") + stPreview.szMasterPath + L"  " + LastWritten(stPreview.szMasterPath));
    OutLine(std::wstring(L"cache   ") + stPreview.szCachePath + L"  " + LastWritten(stPreview.szCachePath));
    OutLine(std::wstring(L"        ") + CacheVerdict(stPreview.stOutcome.eVerdict, stPreview.bMasterReadable));
    if (stPreview.eWritability == PCW_NOT_WRITABLE)
        OutLine(L"        the cache cannot be written (" + stPreview.whyNotWritable +
                L"): the library loads the master itself");

    switch (stPreview.eAnswer) {
        case PPA_NO_LIST:
            OutLine(L"list    empty: the policy does not load, and every zmrIFF05 answers IFERR_NOT_TARGET");
            return ZEDCTL_EXIT_FAILED;
        case PPA_UNAVAILABLE:
            OutLine(
                L"list    none: the master exists but does not load, and every zmrIFF05 of a file with an "
                L"extension answers IFERR_POLICY_UNAVAILABLE (4106); the library tries again at most once a "
                L"minute");
            return ZEDCTL_EXIT_FAILED;
        default:
            break;
    }
    OutLine(L"from    " + ListSource(stPreview));
    OutLine(L"list    " + stPreview.list + L"  (" + std::to_wstring(stPreview.cExtensions) +
            (stPreview.cExtensions == 1 ? L" extension)" : L" extensions)"));
    if (stPreview.cExtensions == 0) OutLine(L"        no extension is listed: every zmrIFF05 answers IFERR_NOT_TARGET");
    return ZEDCTL_EXIT_OK;
}
