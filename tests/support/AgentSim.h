// The agent stand-in as a real separate process: started with options, waited for through
// its ready event, stopped through its stop event or its process handle, never by name.
#pragma once

#include <windows.h>

#include <string>

namespace zedtest {

class CAgentSim {
public:
    CAgentSim() = default;
    ~CAgentSim();  // stops it by event, then by handle when it does not end in time
    CAgentSim(const CAgentSim&) = delete;
    CAgentSim& operator=(const CAgentSim&) = delete;

    // Starts agent-sim.exe of binDir (this build's when empty) with args and waits until it
    // is ready; false when it ends or does not become ready within dwTimeoutMs.
    bool Start(const std::wstring& args, DWORD dwTimeoutMs = 30000, const std::wstring& binDir = std::wstring());
    // Signals the stop event and waits for the process to end; false when it did not.
    bool StopByEvent(DWORD dwTimeoutMs = 30000);
    // Ends the process through its handle.
    void Terminate();
    // Waits for the process to end on its own; false when it has not within dwTimeoutMs.
    bool WaitForExit(DWORD dwTimeoutMs);

    // Reads its output until it holds text; false when it does not within dwTimeoutMs.
    bool WaitForOutput(const std::string& text, DWORD dwTimeoutMs);

    DWORD ExitCode() const;
    // Everything it printed so far, stdout and stderr.
    std::string Output();

private:
    HANDLE m_hProcess = NULL;
    HANDLE m_hOutput = NULL;  // read end of its stdout and stderr
    HANDLE m_hReady = NULL;
    std::string m_output;
};

}  // namespace zedtest
