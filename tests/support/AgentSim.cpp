#include "support/AgentSim.h"

#include "support/TestEnv.h"

#include "AgentSimNames.h"

#include <vector>

namespace zedtest {

CAgentSim::~CAgentSim()
{
    if (m_hProcess != NULL && !StopByEvent(10000)) Terminate();
    if (m_hProcess != NULL) CloseHandle(m_hProcess);
    if (m_hOutput != NULL) CloseHandle(m_hOutput);
    if (m_hReady != NULL) CloseHandle(m_hReady);
}

bool CAgentSim::Start(const std::wstring& args, DWORD dwTimeoutMs, const std::wstring& binDir)
{
    // The handle is kept after the process ends, so one object starts one process in its life.
    if (m_hProcess != NULL) return false;
    // Created before the process, so that its signal cannot come before the wait.
    m_hReady = CreateEventW(NULL, TRUE, FALSE, AGENT_SIM_READY_EVENT);
    if (m_hReady == NULL) return false;
    // CreateEventW opens an event that already exists, perhaps still signalled; without the reset
    // the wait below could end at once.
    ResetEvent(m_hReady);

    SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
    HANDLE hWrite = NULL;
    if (!CreatePipe(&m_hOutput, &hWrite, &sa, 65536)) return false;
    SetHandleInformation(m_hOutput, HANDLE_FLAG_INHERIT, 0);

    PROCESS_INFORMATION pi = {};
    std::wstring exe = binDir.empty() ? std::wstring(AGENT_SIM_EXE) : binDir + L"\\" + AGENT_SIM_EXE;
    bool bStarted = StartProgram(exe, args, hWrite, hWrite, &pi);
    // The child has its own copy; with this one left open the pipe would not break when the child
    // ends.
    CloseHandle(hWrite);
    if (!bStarted) return false;
    CloseHandle(pi.hThread);
    m_hProcess = pi.hProcess;

    HANDLE ahWait[2] = {m_hReady, m_hProcess};
    // If both are signalled the lower index wins, so a process that got ready and then ended still
    // counts as started.
    return WaitForMultipleObjects(2, ahWait, FALSE, dwTimeoutMs) == WAIT_OBJECT_0;
}

bool CAgentSim::StopByEvent(DWORD dwTimeoutMs)
{
    if (m_hProcess == NULL) return false;
    HANDLE hStop = OpenEventW(EVENT_MODIFY_STATE, FALSE, AGENT_SIM_STOP_EVENT);
    if (hStop != NULL) {
        SetEvent(hStop);
        CloseHandle(hStop);
    }
    return WaitForExit(dwTimeoutMs);
}

void CAgentSim::Terminate()
{
    if (m_hProcess == NULL) return;
    TerminateProcess(m_hProcess, 0xDEAD);
    WaitForSingleObject(m_hProcess, 10000);
}

bool CAgentSim::WaitForExit(DWORD dwTimeoutMs)
{
    return m_hProcess != NULL && WaitForSingleObject(m_hProcess, dwTimeoutMs) == WAIT_OBJECT_0;
}

bool CAgentSim::WaitForOutput(const std::string& text, DWORD dwTimeoutMs)
{
    DWORD dwStart = GetTickCount();
    while (Output().find(text) == std::string::npos) {
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps to zero.
        if (GetTickCount() - dwStart >= dwTimeoutMs) return false;
        Sleep(50);
    }
    return true;
}

DWORD CAgentSim::ExitCode() const
{
    DWORD dwCode = STILL_ACTIVE;
    if (m_hProcess != NULL) GetExitCodeProcess(m_hProcess, &dwCode);
    return dwCode;
}

std::string CAgentSim::Output()
{
    DWORD cbAvail = 0;
    // ReadFile would block on an empty pipe, so it is called only when bytes are waiting.
    while (m_hOutput != NULL && PeekNamedPipe(m_hOutput, NULL, 0, NULL, &cbAvail, NULL) && cbAvail > 0) {
        char buf[4096];
        DWORD cb = 0;
        if (!ReadFile(m_hOutput, buf, sizeof(buf), &cb, NULL) || cb == 0) break;
        m_output.append(buf, cb);
    }
    return m_output;
}

}  // namespace zedtest
