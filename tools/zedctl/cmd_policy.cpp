// zedctl policy: the automatic-encryption extension list that the library would build in a
// new process now, from the agent's store and the library's cache of it, and which of the
// two files it comes from. It changes neither file: the library's own cache rule, copy and
// load run on a copy of the cache in a folder of its own, and the companion library is
// not involved.
#include "Zedctl.h"

#include "Json.h"
#include "PolicyAnswer.h"

#include "common/DeRuzPath.h"
#include "common/SafeStr.h"
#include "policy/AdeRefresh.h"
#include "policy/PolicyCache.h"
#include "policy/PolicyFuncs.h"

#include <wchar.h>

namespace {

// A folder of the user's temporary folder, removed with what it holds as its scope ends.
class CScratchFolder {
public:
    CScratchFolder()
    {
        wchar_t szTemp[MAX_PATH];
        DWORD cch = GetTempPathW(MAX_PATH, szTemp);
        if (cch == 0 || cch >= MAX_PATH) return;
        m_path = std::wstring(szTemp) + L"zedctl-policy-" + std::to_wstring(GetCurrentProcessId());
        if (!CreateDirectoryW(m_path.c_str(), NULL)) m_path.clear();
    }
    ~CScratchFolder()
    {
        if (m_path.empty()) return;
        SetFileAttributesW(Cache().c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Cache().c_str());
        RemoveDirectoryW(Cache().c_str());  // a replica of a cache that is a folder
        RemoveDirectoryW(m_path.c_str());
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    bool Made() const { return !m_path.empty(); }
    std::wstring Cache() const { return m_path + L"\\cache.dat"; }

private:
    std::wstring m_path;
};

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
            return L"a folder: the library's copy onto it fails, and so does the load";
        default:
            return bMasterReadable ? L"a copy of the master from today: the library loads it as it is"
                                   : L"the master cannot be read: the library loads the cache as it is";
    }
}

// Which file the list that the library builds comes from.
const wchar_t* ListSource(const SPolicyRefreshOutcome& stOutcome)
{
    if (stOutcome.bRetried) return L"the master, copied over the cache once more after the cache did not load";
    if (IsPolicyCacheCopied(stOutcome.eVerdict)) return L"the master, copied over the cache";
    return L"the cache, as it is";
}

// The cache as it is, in the scratch folder: a copy keeps its last-write time, so the rule
// judges it alike. False when the cache exists but cannot be read.
bool ReplicateCache(const wchar_t* pszCachePath, PolicyCacheState eState, const std::wstring& replica)
{
    if (eState == PCS_MISSING) return true;
    if (eState == PCS_FOLDER) return CreateDirectoryW(replica.c_str(), NULL) != FALSE;
    return CopyFileW(pszCachePath, replica.c_str(), FALSE) != FALSE;
}

}  // namespace

bool ComputePolicyAnswer(SPolicyAnswer* pstAnswer, std::wstring* pError)
{
    wchar_t szDeRuzDir[MAX_PATH], szMasterPath[MAX_PATH], szCachePath[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuzDir) || !FormatAdePolicyPaths(szDeRuzDir, szMasterPath, szCachePath)) {
        *pError = L"cannot build the paths of the policy files";
        return false;
    }
    PolicyCacheState eState = GetPolicyCacheState(szCachePath);
    BOOL bMasterReadable = FALSE;
    PolicyCacheVerdict eVerdict = JudgePolicyCache(szMasterPath, szCachePath, &bMasterReadable);
    pstAnswer->masterPath = szMasterPath;
    pstAnswer->masterState = LastWritten(szMasterPath);
    pstAnswer->bMasterExists = GetFileAttributesW(szMasterPath) != INVALID_FILE_ATTRIBUTES;
    pstAnswer->cachePath = szCachePath;
    pstAnswer->cacheState = LastWritten(szCachePath);
    pstAnswer->cacheRule = CacheVerdict(eVerdict, bMasterReadable);

    CScratchFolder clsScratch;
    if (!clsScratch.Made()) {
        *pError = L"cannot make a scratch folder" + ErrorSuffix(GetLastError());
        return false;
    }
    const std::wstring replica = clsScratch.Cache();
    CPolicyFuncsEx clsPolicy;
    const SPolicyRefreshHooks stNoHooks = {NULL, NULL};
    SPolicyRefreshOutcome stOutcome = {};
    pstAnswer->bLoaded = ReplicateCache(szCachePath, eState, replica) &&
                         RefreshAndLoadPolicyCache(&clsPolicy, szMasterPath, replica.c_str(), stNoHooks, &stOutcome);
    if (!pstAnswer->bLoaded) return true;
    pstAnswer->source = ListSource(stOutcome);
    const CPolicyList& clsList = clsPolicy.GetAdeExtList();
    for (const wchar_t* p = clsList.First(); p != NULL; p = clsList.Next(p)) pstAnswer->extensions.push_back(p);
    const CPolicyList& clsOther = clsPolicy.GetAdeEtcList();
    for (const wchar_t* p = clsOther.First(); p != NULL; p = clsOther.Next(p)) pstAnswer->otherEntries.push_back(p);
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
    int nExit = stAnswer.bLoaded ? ZEDCTL_EXIT_OK : ZEDCTL_EXIT_FAILED;
    if (JsonRequested()) {
        CJsonWriter clsJson;
        clsJson.Text(L"command", L"policy");
        clsJson.BeginObject(L"master").Text(L"path", stAnswer.masterPath).Text(L"state", stAnswer.masterState);
        clsJson.Bool(L"exists", stAnswer.bMasterExists).EndObject();
        clsJson.BeginObject(L"cache").Text(L"path", stAnswer.cachePath).Text(L"state", stAnswer.cacheState);
        clsJson.Text(L"rule", stAnswer.cacheRule).EndObject();
        clsJson.Bool(L"loaded", stAnswer.bLoaded);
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
    if (!stAnswer.bLoaded) {
        OutLine(L"list    empty: the policy does not load, and every zmrIFF05 answers IFERR_NOT_TARGET");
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
