/*
 * Builds one command line per requester process, runs them together and gives the text to compare
 * their output with.
 */
#include "support/Requesters.h"

namespace zedtest {

std::vector<ProcessResult> RunRequestersAtOnce(CAgentSim& clsAgent, const std::vector<SRequesterProcess>& processes,
                                               int nThreads, int nRequests, const std::wstring& source)
{
    std::vector<SProgramRun> runs;
    for (const SRequesterProcess& process : processes) {
        // The argument order is threads, requests, source, destination. Both paths are quoted so
        // that spaces do not split them.
        runs.push_back({process.exe, std::to_wstring(nThreads) + L" " + std::to_wstring(nRequests) + L" " +
                                         Quoted(source) + L" " + Quoted(process.dstDir)});
    }
    // The stand-in writes two lines per request.
    return RunProgramsAtOnce(runs, 300000, [&] { clsAgent.Output(); });
}

std::string AllAnswered(int nThreads, int nRequests)
{
    // With 4 threads of 25 requests the line reads "answered 100 of 100".
    const std::string total = std::to_string(nThreads * nRequests);
    return "answered " + total + " of " + total + "\r\n";
}

}  // namespace zedtest
