/*
 * Puts a function in place of the program's CopyFileW that looks at the destination's attributes
 * first and passes permitted copies to the original, reached through a file-wide pointer that
 * lives as long as the rules object.
 */
#include "support/WindowsCopyRules.h"

namespace zedtest {

namespace {

CImportHook* g_pCopyHook = NULL;
int g_nRefused = 0;

BOOL WINAPI CopyAsWindowsDoes(const wchar_t* pszSource, const wchar_t* pszDestination, BOOL bFailIfExists)
{
    const DWORD dwRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    DWORD dwAttributes = GetFileAttributesW(pszDestination);
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing destination
    // would count as read-only.
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & dwRefused) != 0) {
        ++g_nRefused;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    typedef BOOL(WINAPI * PFN)(const wchar_t*, const wchar_t*, BOOL);
    return g_pCopyHook->Original<PFN>()(pszSource, pszDestination, bFailIfExists);
}

}  // namespace

CWindowsCopyRules::CWindowsCopyRules() : m_clsHook("CopyFileW", reinterpret_cast<void*>(CopyAsWindowsDoes))
{
    g_pCopyHook = &m_clsHook;
    g_nRefused = 0;
}

CWindowsCopyRules::~CWindowsCopyRules()
{
    g_pCopyHook = NULL;
}

int CWindowsCopyRules::Refused() const
{
    return g_nRefused;
}

}  // namespace zedtest
