#include "agent/CompanionLibrary.h"

#include "agent/AgentContract.h"
#include "common/DeRuzPath.h"
#include "common/Log.h"
#include "common/ProcessObject.h"
#include "common/SafeStr.h"

#include <string.h>

namespace {

CProcessObject<CIFZmrpe> g_clsZmrpeObject;

}  // namespace

CIFZmrpe& g_clsZmrpe = g_clsZmrpeObject.Get();

namespace {

// The agent's own log readers expect this spelling in the message about nfpproc06.
const char ENTRY_06_LOG_NAME[] = "nfeproc06";
const DWORD ENTRY_06_INDEX = 5;

}  // namespace

FARPROC CIFZmrpe::*const CIFZmrpe::s_apEntryMembers[] = {
    &CIFZmrpe::m_pfnNfpproc01, &CIFZmrpe::m_pfnNfpproc02, &CIFZmrpe::m_pfnNfpproc03, &CIFZmrpe::m_pfnNfpproc04,
    &CIFZmrpe::m_pfnNfpproc05, &CIFZmrpe::m_pfnNfpproc06, &CIFZmrpe::m_pfnNfpproc07, &CIFZmrpe::m_pfnNfpproc08,
    &CIFZmrpe::m_pfnNfpproc09, &CIFZmrpe::m_pfnNfpproc10, &CIFZmrpe::m_pfnNfpproc11, &CIFZmrpe::m_pfnNfpproc12,
    &CIFZmrpe::m_pfnNfpproc13,
};

CIFZmrpe::CIFZmrpe()
    : m_pfnNfpproc01(NULL),
      m_pfnNfpproc02(NULL),
      m_pfnNfpproc03(NULL),
      m_pfnNfpproc07(NULL),
      m_pfnNfpproc04(NULL),
      m_pfnNfpproc11(NULL),
      m_pfnNfpproc08(NULL),
      m_pfnNfpproc05(NULL),
      m_pfnNfpproc12(NULL),
      m_pfnNfpproc06(NULL),
      m_pfnNfpproc09(NULL),
      m_pfnNfpproc10(NULL),
      m_pfnNfpproc13(NULL)
{
    memset(m_szDeRuzDir, 0, sizeof(m_szDeRuzDir));
    GetDeRuzDirectory(m_szDeRuzDir);  // a failure leaves it empty, and every load fails
}

// m_hModule releases the library as it goes.
CIFZmrpe::~CIFZmrpe() {}

BOOL CIFZmrpe::CheckAndLoadDLL()
{
    if (m_hModule.Get() != NULL) return TRUE;

    WriteLog(LOG_INFO, L"CIFZmrpe::CheckAndLoadDLL() -> START");
    if (m_szDeRuzDir[0] == L'\0') {
        WriteLog(LOG_ERROR, L"CIFZmrpe::CheckAndLoadDLL() -> Cannot get DE-RUZ dir!");
        return FALSE;
    }

    wchar_t szPath[MAX_PATH];
    memset(szPath, 0, sizeof(szPath));
    // A path that does not fit stays empty; it is not handed to the loader. The altered
    // search order takes the libraries that the companion imports from its own folder,
    // the DE-RUZ directory, before the system's, and never from the host's folder, where
    // a user could plant one.
    if (FormatMaxPath(szPath, L"%s\\%s", m_szDeRuzDir, AGENT_COMPANION_DLL) >= 0) {
        m_hModule.Reset(LoadLibraryExW(szPath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH));
    } else {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    }
    if (m_hModule.Get() == NULL) {
        WriteLog(LOG_ERROR, L"CIFZmrpe::CheckAndLoadDLL() -> LoadLibrary(%s) fails! GetLastError=%d", szPath,
                 static_cast<int>(GetLastError()));
        return FALSE;
    }

    static_assert(sizeof(s_apEntryMembers) / sizeof(s_apEntryMembers[0]) == AGENT_COMPANION_ENTRY_COUNT,
                  "one member for each entry point name");
    for (DWORD i = 0; i < AGENT_COMPANION_ENTRY_COUNT; ++i) {
        const char* pszName = AGENT_COMPANION_ENTRY_NAMES[i];
        FARPROC pfnEntry = GetProcAddress(m_hModule.Get(), pszName);
        this->*s_apEntryMembers[i] = pfnEntry;
        if (pfnEntry == NULL) {
            WriteLog(LOG_ERROR, L"CIFZmrpe::CheckAndLoadDLL() -> GetProcAddress(%hs) fails! GetLastError=%d",
                     i == ENTRY_06_INDEX ? ENTRY_06_LOG_NAME : pszName, static_cast<int>(GetLastError()));
        }
    }

    // %IX: the handle at its full width, 32 or 64 bits.
    WriteLog(LOG_INFO, L"CIFZmrpe::CheckAndLoadDLL() -> END. LoadLibrary(%s) success. Instance of DLL=x%IXh", szPath,
             reinterpret_cast<ULONG_PTR>(m_hModule.Get()));
    return TRUE;
}

PFN_NFPPROC04 CIFZmrpe::GetNfpproc04() const
{
    return reinterpret_cast<PFN_NFPPROC04>(reinterpret_cast<void*>(m_pfnNfpproc04));
}

PFN_NFPPROC05 CIFZmrpe::GetNfpproc05() const
{
    return reinterpret_cast<PFN_NFPPROC05>(reinterpret_cast<void*>(m_pfnNfpproc05));
}

void CIFZmrpe::NotifyPolicyAccessStart()
{
    if (CheckAndLoadDLL() && GetNfpproc04() != NULL) GetNfpproc04()(GetTickCount());
}

void CIFZmrpe::NotifyPolicyAccessEnd()
{
    if (CheckAndLoadDLL() && GetNfpproc05() != NULL) GetNfpproc05()();
}
