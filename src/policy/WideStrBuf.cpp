/*
 * Keeps a text in a single heap block and hands out a pointer to its characters, with the capacity
 * stored just in front of them. Append and Clear read that capacity back to decide whether the
 * block is large enough, and otherwise allocate a new one and release the old. A failed allocation
 * is not reported: the object then has no storage or keeps its old block.
 */
#include "policy/WideStrBuf.h"

#include "common/SafeStr.h"

#include <string.h>
#include <wchar.h>

namespace {

const SIZE_T CAPACITY_BYTES = sizeof(DWORD);
const SIZE_T TAIL_BYTES = 4;
// Larger capacities could not be counted in the 32-bit field or in bytes.
const DWORD MAX_CAPACITY = (MAXDWORD - CAPACITY_BYTES - TAIL_BYTES) / sizeof(wchar_t);

// The heap knows the block only by its start, 4 bytes before the characters. Null must be ruled
// out by the caller, as the subtraction would turn it into a wild address.
BYTE* BlockOf(wchar_t* pszChars)
{
    return reinterpret_cast<BYTE*>(pszChars) - CAPACITY_BYTES;
}

}  // namespace

wchar_t* WideStrBuf::AllocChars(DWORD cch)
{
    // Refusing larger counts first keeps the size computed below from wrapping where SIZE_T has 32
    // bits.
    if (cch > MAX_CAPACITY) return NULL;
    SIZE_T cb = CAPACITY_BYTES + static_cast<SIZE_T>(cch) * sizeof(wchar_t) + TAIL_BYTES;
    BYTE* pbBlock = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cb));
    if (pbBlock == NULL) return NULL;
    memcpy(pbBlock, &cch, CAPACITY_BYTES);
    return reinterpret_cast<wchar_t*>(pbBlock + CAPACITY_BYTES);
}

void WideStrBuf::FreeChars(wchar_t* pszChars)
{
    if (pszChars != NULL) HeapFree(GetProcessHeap(), 0, BlockOf(pszChars));
}

WideStrBuf::WideStrBuf(DWORD cchCapacity) : m_pszChars(AllocChars(cchCapacity)) {}

WideStrBuf::~WideStrBuf()
{
    FreeChars(m_pszChars);
    m_pszChars = NULL;
}

DWORD WideStrBuf::GetCapacity() const
{
    if (m_pszChars == NULL) return 0;
    DWORD cch = 0;
    memcpy(&cch, BlockOf(m_pszChars), CAPACITY_BYTES);
    return cch;
}

const wchar_t* WideStrBuf::GetChars() const
{
    return m_pszChars != NULL ? m_pszChars : L"";
}

void WideStrBuf::Clear()
{
    if (GetCapacity() >= 1) {
        // Only the first slot is reset; older characters remain behind the new terminator.
        m_pszChars[0] = L'\0';
        return;
    }
    // Reached without storage or with a capacity of 0, where there is no slot for a terminator. If
    // this allocation fails, the object stays as it was.
    wchar_t* pszNew = AllocChars(1);
    if (pszNew == NULL) return;
    FreeChars(m_pszChars);
    m_pszChars = pszNew;
}

WideStrBuf& WideStrBuf::Append(const wchar_t* pszText)
{
    if (pszText == NULL) return *this;
    DWORD cchCapacity = GetCapacity();
    size_t cchCurrent = m_pszChars != NULL ? BoundedLength(m_pszChars, cchCapacity) : 0;
    size_t cchText = wcslen(pszText);
    // With "abc" in a block of capacity 4, appending "de" needs 3 + 2 + 1 = 6, so a new block of
    // exactly 6 characters is allocated.
    size_t cchNeeded = cchCurrent + cchText + 1;

    if (cchNeeded > cchCapacity) {
        wchar_t* pszNew = cchNeeded <= MAX_CAPACITY ? AllocChars(static_cast<DWORD>(cchNeeded)) : NULL;
        if (pszNew != NULL) {
            if (cchCurrent > 0) memcpy(pszNew, m_pszChars, cchCurrent * sizeof(wchar_t));
            FreeChars(m_pszChars);
            m_pszChars = pszNew;
        } else {
            // The old block stays; what does not fit is lost.
            if (m_pszChars == NULL) return *this;
            cchText = cchCapacity - cchCurrent - 1;
        }
    }
    memcpy(m_pszChars + cchCurrent, pszText, cchText * sizeof(wchar_t));
    m_pszChars[cchCurrent + cchText] = L'\0';
    return *this;
}
