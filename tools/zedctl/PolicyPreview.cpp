#include "PolicyPreview.h"

#include "Zedctl.h"

#include "common/DeRuzPath.h"
#include "policy/AdeRefresh.h"
#include "policy/PolicyFuncs.h"

#include <wchar.h>

namespace {

std::wstring FolderOf(const wchar_t* pszPath)
{
    std::wstring path = pszPath;
    size_t ofsSlash = path.find_last_of(L'\\');
    return ofsSlash == std::wstring::npos ? std::wstring() : path.substr(0, ofsSlash);
}

// Whether the copy over the cache could be made, asked without changing the cache: an
// existing cache is opened for writing (for its attributes only when it is read-only, as
// the library clears that first) and closed unwritten; for a missing one a file is created
// in its folder and deleted as it is closed. On Windows this also meets the folder's and
// the file's access lists, which Wine does not enforce.
PolicyCacheWritability ProbeCacheWritable(const wchar_t* pszCachePath, std::wstring* pWhy)
{
    const std::wstring folder = FolderOf(pszCachePath);
    DWORD dwFolder = GetFileAttributesW(folder.c_str());
    if (dwFolder == INVALID_FILE_ATTRIBUTES) {
        *pWhy = L"the folder " + folder + L" cannot be reached" + ErrorSuffix(GetLastError());
        return PCW_NOT_WRITABLE;
    }
    if (!(dwFolder & FILE_ATTRIBUTE_DIRECTORY)) {
        *pWhy = folder + L" is a file, not a folder";
        return PCW_NOT_WRITABLE;
    }
    DWORD dwCache = GetFileAttributesW(pszCachePath);
    if (dwCache != INVALID_FILE_ATTRIBUTES && (dwCache & FILE_ATTRIBUTE_DIRECTORY)) {
        *pWhy = L"the cache is a folder";
        return PCW_NOT_WRITABLE;
    }
    HANDLE hProbe;
    if (dwCache != INVALID_FILE_ATTRIBUTES) {
        DWORD dwAccess = (dwCache & FILE_ATTRIBUTE_READONLY) ? FILE_WRITE_ATTRIBUTES : GENERIC_WRITE;
        hProbe = CreateFileW(pszCachePath, dwAccess, POLICY_FILE_SHARING, NULL, OPEN_EXISTING, 0, NULL);
    } else {
        std::wstring probe = folder + L"\\zedctl-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
        hProbe = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    }
    if (hProbe == INVALID_HANDLE_VALUE) {
        *pWhy = (dwCache != INVALID_FILE_ATTRIBUTES ? L"the cache cannot be opened for writing"
                                                    : L"no file can be created in " + folder) +
                ErrorSuffix(GetLastError());
        return PCW_NOT_WRITABLE;
    }
    CloseHandle(hProbe);
    return PCW_WRITABLE;
}

}  // namespace

SPolicyPreview PreviewNewHostPolicy()
{
    SPolicyPreview stPreview = {};
    wchar_t szDeRuzDir[MAX_PATH];
    stPreview.bPaths = GetDeRuzDirectory(szDeRuzDir) &&
                       FormatAdePolicyPaths(szDeRuzDir, stPreview.szMasterPath, stPreview.szCachePath);
    if (!stPreview.bPaths) {
        stPreview.eAnswer = PPA_NO_LIST;  // as the host's refresh, which fails before any access
        return stPreview;
    }
    // The companion library is left out: it hears of the host's accesses, not of this one.
    CPolicyFuncsEx clsPolicy;
    const SPolicyRefreshHooks stNoHooks = {NULL, NULL};
    BOOL bLoaded = RefreshAndLoadPolicyCache(&clsPolicy, stPreview.szMasterPath, stPreview.szCachePath, stNoHooks,
                                             &stPreview.stOutcome, PRM_PREVIEW);
    const SPolicyRefreshOutcome& stOutcome = stPreview.stOutcome;
    if (IsPolicyCacheCopied(stOutcome.eVerdict))
        stPreview.eWritability = ProbeCacheWritable(stPreview.szCachePath, &stPreview.whyNotWritable);

    // The host joins the list as g_wszTmpFileExt; a join it cannot allocate leaves it without a list.
    WideStrBuf clsList(ADE_EXT_LIST_INITIAL_CCH);
    if (bLoaded && !CPolicyListEx::AppendExtensions(clsPolicy.GetAdeExtList(), &clsList)) bLoaded = FALSE;
    if (bLoaded) {
        stPreview.eAnswer = PPA_LIST;
        const CPolicyList& clsExt = clsPolicy.GetAdeExtList();
        for (const wchar_t* p = clsExt.First(); p != NULL; p = clsExt.Next(p)) stPreview.extensions.push_back(p);
        const CPolicyList& clsOther = clsPolicy.GetAdeEtcList();
        for (const wchar_t* p = clsOther.First(); p != NULL; p = clsOther.Next(p)) stPreview.otherEntries.push_back(p);
    } else {
        stPreview.eAnswer = stOutcome.bMasterExists ? PPA_UNAVAILABLE : PPA_NO_LIST;
    }
    return stPreview;
}
