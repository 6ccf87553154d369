#include "policy/AdeRefresh.h"

#include "agent/CompanionLibrary.h"
#include "common/DeRuzPath.h"
#include "common/Handles.h"
#include "common/Log.h"
#include "common/SafeStr.h"
#include "policy/PolicyCache.h"

#include <string.h>

WideStrBuf g_wszTmpFileExt(ADE_EXT_LIST_INITIAL_CCH);

CPolicyFuncsEx CPolicyListEx::m_clsPolicyFuncsEx;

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

void CPolicyListEx::AppendExtensions(const PolicyItem* pItem, WideStrBuf* pList)
{
    // Joined here and appended at once: an append measures the text it extends and grows
    // its block, so appending entry by entry would be quadratic in a long list.
    size_t cchJoined = 1;
    for (const PolicyItem* p = pItem; p != NULL; p = p->pNext)
        cchJoined += BoundedLength(p->szItem, POLICY_ITEM_CCH) + 1;
    CHeapBlock<wchar_t> blkJoined(cchJoined);
    wchar_t* pszEnd = blkJoined.Get();
    if (pszEnd == NULL) {
        for (; pItem != NULL; pItem = pItem->pNext) pList->Append(pItem->szItem).Append(L";");
        return;
    }
    for (; pItem != NULL; pItem = pItem->pNext) {
        size_t cch = BoundedLength(pItem->szItem, POLICY_ITEM_CCH);
        memcpy(pszEnd, pItem->szItem, cch * sizeof(wchar_t));
        pszEnd += cch;
        *pszEnd++ = L';';
    }
    pList->Append(blkJoined.Get());  // the block is zero-filled: the text is terminated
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
