#include "policy/AdeRefresh.h"

#include "agent/CompanionLibrary.h"
#include "common/DeRuzPath.h"
#include "common/Handles.h"
#include "common/IfStatus.h"
#include "common/Log.h"
#include "common/ProcessObject.h"
#include "common/SafeStr.h"
#include "policy/PolicyCache.h"

#include <string.h>
#include <wchar.h>

namespace {

CProcessObject<WideStrBuf> g_clsTmpFileExtObject(ADE_EXT_LIST_INITIAL_CCH);
CProcessObject<CPolicyFuncsEx> g_clsPolicyFuncsExObject;

}  // namespace

WideStrBuf& g_wszTmpFileExt = g_clsTmpFileExtObject.Get();

CPolicyFuncsEx& CPolicyListEx::m_clsPolicyFuncsEx = g_clsPolicyFuncsExObject.Get();

namespace {

// The agent hears of every access to the policy files through its companion library.
void NotifyCompanion(BOOL bStart)
{
    if (bStart) {
        g_clsZmrpe.NotifyPolicyAccessStart();
    } else {
        g_clsZmrpe.NotifyPolicyAccessEnd();
    }
}

void LogLoadOutcome(BOOL bLoaded)
{
    if (!bLoaded) {
        WriteLog(LOG_INFO, L"CPolicyListEx::RefreshAdeList() -> m_clsPolicyFuncsEx.LoadADEPolicy() fails!");
    } else {
        WriteLog(LOG_INFO, L"CPolicyListEx::RefreshAdeList() -> m_clsPolicyFuncsEx.LoadADEPolicy() success");
    }
}

}  // namespace

BOOL CPolicyListEx::AppendExtensions(const CPolicyList& clsList, WideStrBuf* pList)
{
    // The entries lie one behind the other, each with its terminator: the block, with each
    // terminator made a ";", is the joined text, appended at once. Without that block the
    // refresh fails as on any other allocation failure: one append per entry would measure
    // the growing text again each time.
    const wchar_t* pszFirst = clsList.First();
    if (pszFirst == NULL) return TRUE;
    size_t cchJoined = clsList.GetTextChars();
    CHeapBlock<wchar_t> blkJoined(cchJoined + 1);
    if (blkJoined.Get() == NULL) return FALSE;
    wchar_t* pszJoined = blkJoined.Get();
    memcpy(pszJoined, pszFirst, cchJoined * sizeof(wchar_t));
    for (size_t i = 0; i < cchJoined; ++i)
        if (pszJoined[i] == L'\0') pszJoined[i] = L';';
    size_t cchBefore = wcslen(pList->GetChars());
    pList->Append(pszJoined);                                   // the block is zero-filled: the text is terminated
    return wcslen(pList->GetChars()) == cchBefore + cchJoined;  // a block that could not grow cuts it
}

BOOL CPolicyListEx::RefreshAdeList(BOOL* pbMasterExists)
{
    g_wszTmpFileExt.Clear();  // first, so that every failure leaves the list empty
    if (pbMasterExists != NULL) *pbMasterExists = FALSE;

    wchar_t szDeRuzDir[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuzDir)) {
        WriteLog(LOG_INFO, L"ZMRIFOL::downloadDrmExt() -> GetDeRuzDirectory() fails!");
        return FALSE;
    }
    wchar_t szMasterPath[MAX_PATH], szCachePath[MAX_PATH];
    if (!FormatAdePolicyPaths(szDeRuzDir, szMasterPath, szCachePath)) return FALSE;  // they would name no file

    const SPolicyRefreshHooks stHooks = {NotifyCompanion, LogLoadOutcome};
    SPolicyRefreshOutcome stOutcome = {};
    BOOL bLoaded = RefreshAndLoadPolicyCache(&m_clsPolicyFuncsEx, szMasterPath, szCachePath, stHooks, &stOutcome);
    if (pbMasterExists != NULL) *pbMasterExists = stOutcome.bMasterExists;
    if (!bLoaded) return FALSE;

    if (!AppendExtensions(m_clsPolicyFuncsEx.GetAdeExtList(), &g_wszTmpFileExt)) {
        // Half a list would answer "not a target" for what the policy lists.
        g_wszTmpFileExt.Clear();
        WriteLog(LOG_ERROR, L"CPolicyListEx::RefreshAdeList() -> the extension list cannot be allocated!");
        return FALSE;
    }
    WriteLog(LOG_INFO, L"g_wszTmpFileExt ::: %s", g_wszTmpFileExt.GetChars());
    return TRUE;
}

BOOL CAdeListGate::Ensure(DWORD dwNowTick, DWORD dwRetryIntervalMs)
{
    if (m_bRefreshed && !m_bUnavailable) return TRUE;
    // The tick wraps every 49.7 days; the difference of two ticks does not.
    if (m_bRefreshed && dwNowTick - m_dwLastTryTick < dwRetryIntervalMs) return FALSE;

    BOOL bMasterExists = FALSE;
    BOOL bLoaded = CPolicyListEx::RefreshAdeList(&bMasterExists);
    m_bRefreshed = TRUE;
    m_dwLastTryTick = dwNowTick;
    m_bUnavailable = !bLoaded && bMasterExists;
    if (m_bUnavailable && !m_bAlerted) {
        m_bAlerted = TRUE;
        WriteLog(LOG_ALERT,
                 L"CPolicyListEx::RefreshAdeList() -> the ADE policy store exists but no list can be loaded: "
                 L"zmrIFF05 answers IFERR_POLICY_UNAVAILABLE (%d) until one is",
                 static_cast<int>(IFERR_POLICY_UNAVAILABLE));
    }
    return !m_bUnavailable;
}
