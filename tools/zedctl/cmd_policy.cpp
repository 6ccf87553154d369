// zedctl policy: the automatic-encryption extension list that the library would build in a
// new process now, from the agent's store and the library's daily cache. It changes
// neither file: the library's own cache rule and load run on a copy of the cache in a
// folder of its own, and the companion library is not involved.
#include "Zedctl.h"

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

const wchar_t* CacheVerdict(PolicyCacheState eState)
{
    switch (eState) {
        case PCS_MISSING:
            return L"the library copies the master to it";
        case PCS_FOLDER:
            return L"the library's copy onto it fails, and so does the load";
        case PCS_OLDER:
            return L"not from today (its UTC date against the local date): the library copies the master over it";
        case PCS_TODAY:
            return L"from today: the library loads it as it is";
        default:
            return L"its times cannot be read: the library loads it as it is";
    }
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

int CmdPolicy(int argc, wchar_t**)
{
    if (argc != 0) return UsageError(L"policy", L"takes no operands");

    wchar_t szDeRuzDir[MAX_PATH], szMasterPath[MAX_PATH], szCachePath[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuzDir) || !FormatAdePolicyPaths(szDeRuzDir, szMasterPath, szCachePath)) {
        ErrLine(L"policy: cannot build the paths of the policy files");
        return ZEDCTL_EXIT_FAILED;
    }
    PolicyCacheState eState = GetPolicyCacheState(szCachePath);
    OutLine(std::wstring(L"master  ") + szMasterPath + L"  " + LastWritten(szMasterPath));
    OutLine(std::wstring(L"cache   ") + szCachePath + L"  " + LastWritten(szCachePath));
    OutLine(std::wstring(L"        ") + CacheVerdict(eState));

    CScratchFolder clsScratch;
    if (!clsScratch.Made()) {
        ErrLine(L"policy: cannot make a scratch folder" + ErrorSuffix(GetLastError()));
        return ZEDCTL_EXIT_FAILED;
    }
    const std::wstring replica = clsScratch.Cache();
    CPolicyFuncsEx clsPolicy;
    bool bLoaded = false;
    if (ReplicateCache(szCachePath, eState, replica)) {
        UpdatePolicyCache(szMasterPath, replica.c_str());
        bLoaded = clsPolicy.LoadADEPolicy(replica.c_str()) != FALSE;
    }
    if (!bLoaded) {
        OutLine(L"list    empty: the policy does not load, and every zmrIFF05 answers IFERR_NOT_TARGET");
        return ZEDCTL_EXIT_FAILED;
    }

    WideStrBuf clsList(ADE_EXT_LIST_INITIAL_CCH);
    CPolicyListEx::AppendExtensions(clsPolicy.GetAdeExtList(), &clsList);
    size_t cExtensions = 0;
    for (const PolicyItem* pItem = clsPolicy.GetAdeExtList(); pItem != NULL; pItem = pItem->pNext) ++cExtensions;
    OutLine(std::wstring(L"list    ") + clsList.GetChars() + L"  (" + std::to_wstring(cExtensions) +
            (cExtensions == 1 ? L" extension)" : L" extensions)"));
    if (cExtensions == 0) OutLine(L"        no extension is listed: every zmrIFF05 answers IFERR_NOT_TARGET");
    return ZEDCTL_EXIT_OK;
}
