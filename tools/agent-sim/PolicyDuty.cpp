// The agent's policy duties: it creates the policy lock and holds it while it writes the
// ADE policy store into the policy folder, through the same writer as everyone else.
#include "AgentSim.h"

#include "AgentSimNames.h"

#include "agent/AgentContract.h"
#include "common/DeRuzPath.h"
#include "common/SafeStr.h"
#include "policy/PolicyLock.h"
#include "policy/PolicyStoreWriter.h"

#include "SharedValues.h"

CPolicyDuty::~CPolicyDuty()
{
    // Stopped while holding: give the lock back rather than leave it abandoned.
    if (m_bHolding) ReleaseMutex(m_hLock);
    if (m_hLock != NULL) CloseHandle(m_hLock);
}

bool CPolicyDuty::CreateLock()
{
    wchar_t szName[OBJECT_NAME_CCH];
    if (!GetPolicyLockName(szName)) {
        ErrorLine(L"cannot derive the policy lock's name");
        return false;
    }
    m_hLock = CreateMutexW(NULL, TRUE, szName);
    DWORD dwError = GetLastError();
    if (m_hLock == NULL || dwError == ERROR_ALREADY_EXISTS) {
        // An existing mutex would not be ours to hold.
        ErrorLine(L"cannot create the policy lock %s (error %lu)", szName, dwError);
        return false;
    }
    m_dwHoldStartTick = GetTickCount();
    m_bHolding = true;
    SayLine(L"created the policy lock %s and holds it", szName);
    return true;
}

bool CPolicyDuty::WriteStore(const std::wstring& policyText)
{
    wchar_t szDeRuz[MAX_PATH], szFolder[MAX_PATH], szPath[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuz) || FormatMaxPath(szFolder, L"%s\\%s", szDeRuz, POLICY_STORE_FOLDER) < 0 ||
        FormatMaxPath(szPath, L"%s\\%s", szFolder, POLICY_STORE_FILE) < 0) {
        ErrorLine(L"cannot build the policy store's path");
        return false;
    }
    // The agent owns its folders; the stand-in makes them when they are missing.
    CreateDirectoryW(szDeRuz, NULL);
    CreateDirectoryW(szFolder, NULL);
    if (!WritePolicyStore(szPath, policyText.c_str(), ZED_ADE_STORE_KEY, TRUE)) {
        ErrorLine(L"cannot write the policy store %s (error %lu)", szPath, GetLastError());
        return false;
    }
    SayLine(L"wrote the policy store %s", szPath);
    return true;
}

bool CPolicyDuty::Start(const SAgentSimOptions& stOptions)
{
    m_bAbandon = stOptions.bAbandonLock;
    m_dwHoldMs = stOptions.dwHoldLockMs;
    // The agent holds its lock whenever it writes the store, and keeps the lock in being.
    if ((stOptions.bHoldLock || stOptions.bPolicy) && !CreateLock()) return false;
    if (stOptions.bPolicy && !WriteStore(stOptions.policyText)) return false;
    if (!stOptions.bHoldLock && m_bHolding) {
        ReleaseMutex(m_hLock);
        m_bHolding = false;
        SayLine(L"released the policy lock after writing the store");
    }
    return true;
}

DWORD CPolicyDuty::GetWaitMs() const
{
    if (!m_bHolding) return INFINITE;
    DWORD dwHeld = GetTickCount() - m_dwHoldStartTick;
    return dwHeld >= m_dwHoldMs ? 0 : m_dwHoldMs - dwHeld;
}

void CPolicyDuty::OnTurn()
{
    if (!m_bHolding || GetWaitMs() > 0) return;
    if (m_bAbandon) {
        SayLine(L"exits while holding the policy lock");
        ExitProcess(AGENT_SIM_EXIT_OK);
    }
    ReleaseMutex(m_hLock);
    m_bHolding = false;
    SayLine(L"released the policy lock after %lu ms", GetTickCount() - m_dwHoldStartTick);
}
