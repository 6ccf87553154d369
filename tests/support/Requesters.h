// Host processes that ask the agent for encryptions all at once: each one requester.exe
// (tests/host/programs), of this build or of another build tree.
#pragma once

#include "support/AgentSim.h"
#include "support/TestEnv.h"

#include <string>
#include <vector>

namespace zedtest {

struct SRequesterProcess {
    std::wstring exe;     // as StartProgram takes it
    std::wstring dstDir;  // where its copies go
};

// Starts every process at once, each with nThreads threads of nRequests zmrIFF02 calls that
// copy source into its folder; reads the stand-in's output meanwhile, so that its pipe never
// fills up. The results come in the order of the processes.
std::vector<ProcessResult> RunRequestersAtOnce(CAgentSim& clsAgent, const std::vector<SRequesterProcess>& processes,
                                               int nThreads, int nRequests, const std::wstring& source);

// What every requester prints when all its requests were answered with the right copy.
std::string AllAnswered(int nThreads, int nRequests);

}  // namespace zedtest
