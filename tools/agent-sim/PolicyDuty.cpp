// The agent's policy duties: it creates the policy lock at its start, keeps it for its whole
// run and owns it while it writes the ADE policy store into the policy folder, through the
// same writer as everyone else.
#include "AgentSim.h"

#include "AgentSimNames.h"

#include "agent/AgentContract.h"
#include "common/DeRuzPath.h"
#include "common/SafeStr.h"
#include "policy/PolicyLock.h"
#include "policy/PolicyStoreWriter.h"

#include "SharedValues.h"

namespace {

// How long the stand-in waits for a policy lock that another holds before it writes.
const DWORD POLICY_LOCK_TAKE_MS = 30000;

}  // namespace

CPolicyDuty::~CPolicyDuty()
{
    // Stopped while holding: give the lock back rather than leave it abandoned.
    if (m_bHolding) ReleaseMutex(m_hLock);
    if (m_hLock != NULL) CloseHandle(m_hLock);
}

bool CPolicyDuty::CreateLock(bool bMustCreate, bool bTake)
{
    wchar_t szName[OBJECT_NAME_CCH];
    if (!GetPolicyLockName(szName)) {
        ErrorLine(L"cannot derive the policy lock's name");
        return false;
    }
    m_hLock = CreateMutexW(NULL, FALSE, szName);
    DWORD dwError = GetLastError();
    bool bExisted = dwError == ERROR_ALREADY_EXISTS;
    if (m_hLock == NULL || (bExisted && bMustCreate)) {
        // An existing mutex would not be ours to hold for as long as asked.
        ErrorLine(L"cannot create the policy lock %s (error %lu)", szName, dwError);
        return false;
    }
    if (!bTake) {
        SayLine(bExisted ? L"opened the existing policy lock %s and keeps it while it runs"
                         : L"created the policy lock %s and keeps it while it runs",
                szName);
        return true;
    }
    // A lock that exists already belongs to another part of the agent: the stand-in
    // waits its turn, as the agent does.
    DWORD dwWait = WaitForSingleObject(m_hLock, POLICY_LOCK_TAKE_MS);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) {
        ErrorLine(L"cannot take the policy lock %s within %lu ms", szName, POLICY_LOCK_TAKE_MS);
        return false;
    }
    m_dwHoldStartTick = GetTickCount();
    m_bHolding = true;
    SayLine(bExisted ? L"took the existing policy lock %s and holds it" : L"created the policy lock %s and holds it",
            szName);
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
    // The agent creates its lock when it starts and keeps it for its whole run, so that
    // hosts and `zedctl doctor` find it whenever the agent runs; it owns it only while it
    // writes the store (or as long as --hold-lock asks).
    bool bTake = stOptions.bHoldLock || stOptions.bPolicy;
    if ((bTake || stOptions.bServe) && !CreateLock(stOptions.bHoldLock, bTake)) return false;
    if (stOptions.bPolicy && !WriteStore(stOptions.policyText)) return false;
    if (!stOptions.bHoldLock && m_bHolding) {
        ReleaseMutex(m_hLock);
        m_bHolding = false;
        SayLine(L"released the policy lock after writing the store; keeps it while it runs");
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
