#include "support/SessionDrives.h"

#include <winnetwk.h>

#include <string.h>
#include <wctype.h>

namespace zedtest {

namespace {

CSessionDrives* g_pDrives = NULL;
CImportHook* g_pQueryHook = NULL;
CImportHook* g_pTypeHook = NULL;
CImportHook* g_pProcHook = NULL;

wchar_t LetterOf(const wchar_t* pszPath)
{
    return pszPath != NULL && pszPath[0] != L'\0' && pszPath[1] == L':' ? static_cast<wchar_t>(towupper(pszPath[0]))
                                                                        : 0;
}

}  // namespace

struct SSessionDriveCalls {
    static DWORD WINAPI QueryDosDevice(const wchar_t* pszDevice, wchar_t* pszTarget, DWORD cchMax)
    {
        wchar_t chLetter = LetterOf(pszDevice);
        auto it = g_pDrives->m_substs.find(chLetter);
        if (chLetter == 0 || pszDevice[2] != L'\0' || it == g_pDrives->m_substs.end()) {
            typedef DWORD(WINAPI * PFN)(const wchar_t*, wchar_t*, DWORD);
            return g_pQueryHook->Original<PFN>()(pszDevice, pszTarget, cchMax);
        }
        // One name and the second terminator that ends the list.
        const std::wstring target = L"\\??\\" + it->second;
        if (target.size() + 2 > cchMax) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        wmemcpy(pszTarget, target.c_str(), target.size() + 1);
        pszTarget[target.size() + 1] = L'\0';
        return static_cast<DWORD>(target.size() + 2);
    }

    static UINT WINAPI GetDriveType(const wchar_t* pszRoot)
    {
        wchar_t chLetter = LetterOf(pszRoot);
        if (chLetter != 0 && g_pDrives->m_mapped.count(chLetter) != 0) return DRIVE_REMOTE;
        typedef UINT(WINAPI * PFN)(const wchar_t*);
        return g_pTypeHook->Original<PFN>()(pszRoot);
    }

    static DWORD WINAPI UniversalName(const wchar_t* pszLocal, DWORD dwLevel, void* pBuffer, DWORD* pcbBuffer)
    {
        g_pDrives->m_queries.push_back(pszLocal != NULL ? pszLocal : L"");
        wchar_t chLetter = LetterOf(pszLocal);
        auto it = g_pDrives->m_mapped.find(chLetter);
        if (dwLevel != UNIVERSAL_NAME_INFO_LEVEL || it == g_pDrives->m_mapped.end()) return ERROR_NOT_CONNECTED;
        if (it->second.dwError != NO_ERROR) return it->second.dwError;
        // The share, and what follows the drive in the path asked about.
        const std::wstring name = it->second.share + (pszLocal + 2);
        const DWORD cbNeeded = static_cast<DWORD>(sizeof(UNIVERSAL_NAME_INFOW) + (name.size() + 1) * sizeof(wchar_t));
        if (*pcbBuffer < cbNeeded) {
            *pcbBuffer = cbNeeded;
            return ERROR_MORE_DATA;
        }
        UNIVERSAL_NAME_INFOW* pInfo = static_cast<UNIVERSAL_NAME_INFOW*>(pBuffer);
        wchar_t* pszName = reinterpret_cast<wchar_t*>(pInfo + 1);
        wmemcpy(pszName, name.c_str(), name.size() + 1);
        pInfo->lpUniversalName = pszName;
        return NO_ERROR;
    }

    static FARPROC WINAPI GetProc(HMODULE hModule, const char* pszName)
    {
        typedef FARPROC(WINAPI * PFN)(HMODULE, const char*);
        FARPROC pfn = g_pProcHook->Original<PFN>()(hModule, pszName);
        if (reinterpret_cast<ULONG_PTR>(pszName) >> 16 == 0 || strcmp(pszName, "WNetGetUniversalNameW") != 0 ||
            pfn == NULL)
            return pfn;
        if (g_pDrives->m_bNoUniversalName) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return NULL;
        }
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(UniversalName));
    }
};

CSessionDrives::CSessionDrives(HMODULE hModule)
{
    if (hModule == NULL) hModule = GetModuleHandleW(NULL);
    const struct {
        const char* pszName;
        void* pfnHook;
        CImportHook** ppHook;
    } hooks[] = {
        {"QueryDosDeviceW", reinterpret_cast<void*>(SSessionDriveCalls::QueryDosDevice), &g_pQueryHook},
        {"GetDriveTypeW", reinterpret_cast<void*>(SSessionDriveCalls::GetDriveType), &g_pTypeHook},
        {"GetProcAddress", reinterpret_cast<void*>(SSessionDriveCalls::GetProc), &g_pProcHook},
    };
    g_pDrives = this;
    for (const auto& h : hooks) {
        m_hooks.emplace_back(new CImportHook(hModule, h.pszName, h.pfnHook));
        *h.ppHook = m_hooks.back().get();
    }
}

CSessionDrives::~CSessionDrives()
{
    m_hooks.clear();
    g_pQueryHook = g_pTypeHook = g_pProcHook = NULL;
    g_pDrives = NULL;
}

bool CSessionDrives::Installed() const
{
    for (const auto& pHook : m_hooks)
        if (!pHook->Installed()) return false;
    return true;
}

void CSessionDrives::Subst(wchar_t chLetter, const std::wstring& target)
{
    m_substs[static_cast<wchar_t>(towupper(chLetter))] = target;
}

void CSessionDrives::Map(wchar_t chLetter, const std::wstring& share, DWORD dwError)
{
    m_mapped[static_cast<wchar_t>(towupper(chLetter))] = SMapped{share, dwError};
}

}  // namespace zedtest
