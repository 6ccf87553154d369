// The nodes of the policy lists.
#include "policy/PolicyFuncs.h"

#include "common/SafeStr.h"

#include <new>

BOOL CPolicyFuncsEx::AppendPolicyItem(PolicyItem** ppHead, const wchar_t* pszText)
{
    if (ppHead == NULL) return FALSE;
    PolicyItem* pItem = new (std::nothrow) PolicyItem();  // zero-filled
    if (pItem == NULL) return FALSE;
    PolicyItem** ppLink = ppHead;
    while (*ppLink != NULL) ppLink = &(*ppLink)->pNext;
    *ppLink = pItem;
    if (pszText != NULL) CopyStringCut(pItem->szItem, POLICY_ITEM_CCH, pszText);
    return TRUE;
}

void CPolicyFuncsEx::FreePolicyList(PolicyItem** ppHead)
{
    if (ppHead == NULL) return;
    PolicyItem* pItem = *ppHead;
    while (pItem != NULL) {
        PolicyItem* pNext = pItem->pNext;
        delete pItem;
        pItem = pNext;
    }
    *ppHead = NULL;
}
