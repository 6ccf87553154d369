#include "support/Requesters.h"

#include "common/Handles.h"

#include <atomic>
#include <thread>

namespace zedtest {

std::vector<ProcessResult> RunRequestersAtOnce(CAgentSim& clsAgent, const std::vector<SRequesterProcess>& processes,
                                               int nThreads, int nRequests, const std::wstring& source)
{
    const int nProcesses = static_cast<int>(processes.size());
    std::vector<ProcessResult> results(processes.size());
    std::atomic<int> nFinished(0);
    CHandle hAllFinished(CreateEventW(NULL, TRUE, nProcesses == 0, NULL));
    std::vector<std::thread> runners;
    for (int p = 0; p < nProcesses; ++p) {
        runners.emplace_back([&, p] {
            std::wstring args = std::to_wstring(nThreads) + L" " + std::to_wstring(nRequests) + L" " +
                                Quoted(source) + L" " + Quoted(processes[p].dstDir);
            results[p] = RunProgram(processes[p].exe, args, 300000);
            if (++nFinished == nProcesses) SetEvent(hAllFinished.Get());
        });
    }
    // The stand-in writes two lines per request.
    while (WaitForSingleObject(hAllFinished.Get(), 100) == WAIT_TIMEOUT) clsAgent.Output();
    for (std::thread& runner : runners) runner.join();
    return results;
}

std::string AllAnswered(int nThreads, int nRequests)
{
    const std::string total = std::to_string(nThreads * nRequests);
    return "answered " + total + " of " + total + "\r\n";
}

}  // namespace zedtest
