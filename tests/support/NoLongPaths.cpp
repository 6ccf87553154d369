/*
 * Replaces four file routines in the program's imports with functions that check the path first,
 * then either fail with ERROR_FILENAME_EXCED_RANGE or call on through Original(). These are plain
 * functions without an object, so they reach their hooks and the list of copies through globals.
 * For that reason only one CNoLongPaths may live at a time.
 */
#include "support/NoLongPaths.h"

#include <wchar.h>

namespace zedtest {

namespace {

// Borrowed pointers: m_hooks owns the objects, and the destructor resets these.
CImportHook* g_pAttributesHook = NULL;
CImportHook* g_pSetAttributesHook = NULL;
CImportHook* g_pCreateHook = NULL;
CImportHook* g_pCopyHook = NULL;
// Outlives the object that filled it; the next constructor empties it.
std::vector<CNoLongPaths::SCopy> g_copies;

// The signature and calling convention must match the real routine, since callers reach this
// through the same import slot.
DWORD WINAPI AttributesWithoutLongPaths(const wchar_t* pszPath)
{
    if (FailsWithoutLongPathSupport(pszPath)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_FILE_ATTRIBUTES;
    }
    typedef DWORD(WINAPI * PFN)(const wchar_t*);
    return g_pAttributesHook->Original<PFN>()(pszPath);
}

BOOL WINAPI SetAttributesWithoutLongPaths(const wchar_t* pszPath, DWORD dwAttributes)
{
    if (FailsWithoutLongPathSupport(pszPath)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    typedef BOOL(WINAPI * PFN)(const wchar_t*, DWORD);
    return g_pSetAttributesHook->Original<PFN>()(pszPath, dwAttributes);
}

HANDLE WINAPI CreateWithoutLongPaths(const wchar_t* pszPath, DWORD dwAccess, DWORD dwShare,
                                     SECURITY_ATTRIBUTES* pAttributes, DWORD dwDisposition, DWORD dwFlags,
                                     HANDLE hTemplate)
{
    if (FailsWithoutLongPathSupport(pszPath)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    typedef HANDLE(WINAPI * PFN)(const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE);
    return g_pCreateHook->Original<PFN>()(pszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate);
}

BOOL WINAPI CopyWithoutLongPaths(const wchar_t* pszSource, const wchar_t* pszDestination, BOOL bFailIfExists)
{
    BOOL bDone = FALSE;
    // One path that is too long is enough to refuse the copy. The attempt is still recorded below,
    // with bDone false.
    if (FailsWithoutLongPathSupport(pszSource) || FailsWithoutLongPathSupport(pszDestination)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    } else {
        typedef BOOL(WINAPI * PFN)(const wchar_t*, const wchar_t*, BOOL);
        bDone = g_pCopyHook->Original<PFN>()(pszSource, pszDestination, bFailIfExists);
    }
    // Recording allocates memory, which may change the last error, so the value the caller will
    // read is saved and put back.
    DWORD dwError = GetLastError();
    g_copies.push_back({pszSource, pszDestination, bDone != FALSE});
    SetLastError(dwError);
    return bDone;
}

}  // namespace

bool FailsWithoutLongPathSupport(const wchar_t* pszPath)
{
    // The length leaves out the terminating null: with MAX_PATH at 260, 259 characters pass and
    // 260 fail. A null pointer counts as no long path and goes on to the real routine.
    return pszPath != NULL && wcslen(pszPath) >= MAX_PATH && wcsncmp(pszPath, L"\\\\?\\", 4) != 0;
}

CNoLongPaths::CNoLongPaths()
{
    g_copies.clear();
    // Ties each import name to its replacement and to the global through which that replacement
    // calls on.
    const struct {
        const char* pszName;
        void* pfnHook;
        CImportHook** ppHook;
    } hooks[] = {
        {"GetFileAttributesW", reinterpret_cast<void*>(AttributesWithoutLongPaths), &g_pAttributesHook},
        {"SetFileAttributesW", reinterpret_cast<void*>(SetAttributesWithoutLongPaths), &g_pSetAttributesHook},
        {"CreateFileW", reinterpret_cast<void*>(CreateWithoutLongPaths), &g_pCreateHook},
        {"CopyFileW", reinterpret_cast<void*>(CopyWithoutLongPaths), &g_pCopyHook},
    };
    for (const auto& h : hooks) {
        *h.ppHook = new CImportHook(h.pszName, h.pfnHook);
        m_hooks.emplace_back(*h.ppHook);
    }
}

CNoLongPaths::~CNoLongPaths()
{
    m_hooks.clear();  // the imports are back before the pointers go
    g_pAttributesHook = g_pSetAttributesHook = g_pCreateHook = g_pCopyHook = NULL;
}

bool CNoLongPaths::Installed() const
{
    // A routine the program does not import leaves its hook without slots, and its long paths
    // would then not be refused.
    for (const auto& pHook : m_hooks) {
        if (!pHook->Installed()) return false;
    }
    return true;
}

const std::vector<CNoLongPaths::SCopy>& CNoLongPaths::Copies() const
{
    // This is the shared list itself, so later copies appear in it and the next object clears it.
    return g_copies;
}

}  // namespace zedtest
