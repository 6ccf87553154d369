// The entries of the policy lists, kept in one growing block per list.
#include "policy/PolicyList.h"

#include "common/SafeStr.h"

#include <string.h>
#include <wchar.h>

namespace {

// Room for the first few entries; every growth doubles it, so the block holds at most
// twice what the entries need, and n entries cost about log2(n) growths.
const size_t FIRST_CAPACITY_CCH = 256;
const size_t MAX_CAPACITY_CCH = static_cast<size_t>(-1) / 2 / sizeof(wchar_t);

}  // namespace

BOOL CPolicyList::Resize(size_t cchCapacity)
{
    SIZE_T cb = cchCapacity * sizeof(wchar_t);
    void* pNew =
        m_pszBlock == NULL ? HeapAlloc(GetProcessHeap(), 0, cb) : HeapReAlloc(GetProcessHeap(), 0, m_pszBlock, cb);
    if (pNew == NULL) return FALSE;  // the old block stays as it was
    m_pszBlock = static_cast<wchar_t*>(pNew);
    m_cchCapacity = cchCapacity;
    return TRUE;
}

BOOL CPolicyList::Grow(size_t cchMore)
{
    if (cchMore <= m_cchCapacity - m_cchUsed) return TRUE;
    size_t cchCapacity = m_cchCapacity != 0 ? m_cchCapacity : FIRST_CAPACITY_CCH;
    while (cchCapacity - m_cchUsed < cchMore) {
        if (cchCapacity > MAX_CAPACITY_CCH / 2) return FALSE;
        cchCapacity *= 2;
    }
    return Resize(cchCapacity);
}

BOOL CPolicyList::Reserve(size_t cch)
{
    if (cch <= m_cchCapacity) return TRUE;
    return cch <= MAX_CAPACITY_CCH && Resize(cch);
}

void CPolicyList::ShrinkToFit()
{
    if (m_cchUsed == 0) {
        Clear();
    } else if (m_cchUsed < m_cchCapacity) {
        Resize(m_cchUsed);  // a block that cannot shrink stays as it is
    }
}

BOOL CPolicyList::Append(const wchar_t* pszText)
{
    return Append(pszText, pszText != NULL ? BoundedLength(pszText, POLICY_ENTRY_MAX_CCH) : 0);
}

BOOL CPolicyList::Append(const wchar_t* pszText, size_t cch)
{
    if (pszText == NULL) cch = 0;
    if (cch > POLICY_ENTRY_MAX_CCH) cch = POLICY_ENTRY_MAX_CCH;
    if (!Grow(cch + 1)) return FALSE;
    if (cch > 0) memcpy(m_pszBlock + m_cchUsed, pszText, cch * sizeof(wchar_t));
    m_pszBlock[m_cchUsed + cch] = L'\0';
    m_cchUsed += cch + 1;
    ++m_cEntries;
    return TRUE;
}

void CPolicyList::Clear()
{
    if (m_pszBlock != NULL) HeapFree(GetProcessHeap(), 0, m_pszBlock);
    m_pszBlock = NULL;
    m_cchUsed = m_cchCapacity = m_cEntries = 0;
}

const wchar_t* CPolicyList::Next(const wchar_t* pszEntry) const
{
    if (pszEntry == NULL) return NULL;
    const wchar_t* pszNext = pszEntry + wcslen(pszEntry) + 1;
    return pszNext < m_pszBlock + m_cchUsed ? pszNext : NULL;
}
