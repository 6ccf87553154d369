#include "policy/AdeRefresh.h"

#include "agent/CompanionLibrary.h"
#include "common/DeRuzPath.h"
#include "common/Handles.h"
#include "common/Log.h"
#include "common/ProcessObject.h"
#include "common/SafeStr.h"
#include "policy/PolicyCache.h"

#include <string.h>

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

void CPolicyListEx::AppendExtensions(const CPolicyList& clsList, WideStrBuf* pList)
{
    // The entries lie one behind the other, each with its terminator: the block, with each
    // terminator made a ";", is the joined text. Joined here and appended at once, since
    // an append measures the text it extends and grows its block.
    const wchar_t* pszFirst = clsList.First();
    if (pszFirst == NULL) return;
    size_t cchJoined = clsList.GetTextChars();
    CHeapBlock<wchar_t> blkJoined(cchJoined + 1);
    if (blkJoined.Get() == NULL) {
        for (const wchar_t* p = pszFirst; p != NULL; p = clsList.Next(p)) pList->Append(p).Append(L";");
        return;
    }
    wchar_t* pszJoined = blkJoined.Get();
    memcpy(pszJoined, pszFirst, cchJoined * sizeof(wchar_t));
    for (size_t i = 0; i < cchJoined; ++i)
        if (pszJoined[i] == L'\0') pszJoined[i] = L';';
    pList->Append(pszJoined);  // the block is zero-filled: the text is terminated
}

BOOL CPolicyListEx::RefreshAdeList()
{
    g_wszTmpFileExt.Clear();  // first, so that every failure leaves the list empty

    wchar_t szDeRuzDir[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuzDir)) {
        WriteLog(LOG_INFO, L"ZMRIFOL::downloadDrmExt() -> GetDeRuzDirectory() fails!");
        return FALSE;
    }
    wchar_t szMasterPath[MAX_PATH], szCachePath[MAX_PATH];
    if (!FormatAdePolicyPaths(szDeRuzDir, szMasterPath, szCachePath)) return FALSE;  // they would name no file

    const SPolicyRefreshHooks stHooks = {NotifyCompanion, LogLoadOutcome};
    if (!RefreshAndLoadPolicyCache(&m_clsPolicyFuncsEx, szMasterPath, szCachePath, stHooks)) return FALSE;

    AppendExtensions(m_clsPolicyFuncsEx.GetAdeExtList(), &g_wszTmpFileExt);
    WriteLog(LOG_INFO, L"g_wszTmpFileExt ::: %s", g_wszTmpFileExt.GetChars());
    return TRUE;
}
