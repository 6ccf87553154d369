// Many hosts against one stand-in: 64 and 128 host processes of this width, started together,
// each making its requests one after the other through the DLL, against one stand-in that
// encrypts every copy. For each crowd: the share of requests answered, the share refused
// with 4100 (no free slot), and the median and 99th percentile of an answered request's
// time against the median of one host alone, measured in the same run.
#include "BenchRatio.h"
#include "LoadHostNames.h"

#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/TestEnv.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const int REQUESTS_PER_HOST = 10;
const DWORD REFUSED_STATUS = 4100;  // IFERR_ENCRYPT_FAILED: also what a full area answers

struct SCrowd {
    size_t cRequests = 0;
    size_t cAnswered = 0;
    size_t cRefused = 0;
    size_t cOther = 0;
    double dP50Ms = 0.0;
    double dP99Ms = 0.0;
};

double Percentile(std::vector<double> values, double dShare)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(dShare * values.size() + 0.999999);
    return values[std::min(values.size(), std::max<size_t>(i, 1)) - 1];
}

// nHosts loadhost processes at once against the running stand-in; false when one failed.
bool RunCrowd(zedtest::CAgentSim& clsAgent, int nHosts, const std::wstring& source, const std::wstring& label,
              SCrowd* pCrowd)
{
    CHandle hLoaded(CreateSemaphoreW(NULL, 0, nHosts, LOAD_HOSTS_LOADED_SEMAPHORE));
    CHandle hGo(CreateEventW(NULL, TRUE, FALSE, LOAD_HOSTS_GO_EVENT));
    if (!hLoaded.Holds() || !hGo.Holds()) return false;
    std::vector<zedtest::SProgramRun> runs;
    for (int i = 0; i < nHosts; ++i) {
        std::wstring hostDir = zedtest::ScratchDir(label + L"_h" + std::to_wstring(i));
        runs.push_back({L"loadhost.exe", std::to_wstring(REQUESTS_PER_HOST) + L" " + zedtest::Quoted(source) + L" " +
                                             zedtest::Quoted(hostDir)});
    }
    // The start is given once every host has loaded the DLL, or after the wait.
    std::thread starter([&] {
        for (int i = 0; i < nHosts && WaitForSingleObject(hLoaded.Get(), LOAD_HOSTS_GO_WAIT_MS) == WAIT_OBJECT_0; ++i) {
        }
        SetEvent(hGo.Get());
    });
    std::vector<zedtest::ProcessResult> results =
        zedtest::RunProgramsAtOnce(runs, LOAD_HOSTS_GO_WAIT_MS + 300000, [&] { clsAgent.Output(); });
    ReleaseSemaphore(hLoaded.Get(), nHosts, NULL);  // the starter waits no longer for hosts that ended
    starter.join();

    std::vector<double> answeredMs;
    for (const zedtest::ProcessResult& result : results) {
        if (result.dwExitCode != 0) {
            fprintf(stderr, "bench_agent_load: a host ended with %lu: %s\n", result.dwExitCode, result.output.c_str());
            return false;
        }
        std::istringstream lines(result.output);
        DWORD dwStatus = 0;
        double dMs = 0.0;
        while (lines >> dwStatus >> dMs) {
            ++pCrowd->cRequests;
            if (dwStatus == 0) {
                ++pCrowd->cAnswered;
                answeredMs.push_back(dMs);
            } else if (dwStatus == REFUSED_STATUS) {
                ++pCrowd->cRefused;
            } else {
                ++pCrowd->cOther;
            }
        }
    }
    pCrowd->dP50Ms = Percentile(answeredMs, 0.50);
    pCrowd->dP99Ms = Percentile(answeredMs, 0.99);
    return pCrowd->cRequests == static_cast<size_t>(nHosts) * REQUESTS_PER_HOST;
}

}  // namespace

int wmain()
{
    zedtest::ResetDeRuz();  // no INI: Debug is off
    std::wstring dir = zedtest::ScratchDir(L"bench_agent_load");
    std::wstring source = dir + L"\\attachment.doc";
    zedtest::WriteBytes(source, std::string(64 * 1024, 'a'));

    zedtest::CAgentSim clsAgent;
    if (!clsAgent.Start(L"--serve")) {
        fprintf(stderr, "bench_agent_load: the stand-in did not start: %s\n", clsAgent.Output().c_str());
        return 1;
    }
    SCrowd stAlone;
    if (!RunCrowd(clsAgent, 1, source, L"bench_load_alone", &stAlone) || stAlone.cAnswered == 0) {
        fprintf(stderr, "bench_agent_load: one host alone was not answered\n");
        return 1;
    }
    for (int nHosts : {64, 128}) {
        SCrowd stCrowd;
        if (!RunCrowd(clsAgent, nHosts, source, L"bench_load_" + std::to_wstring(nHosts), &stCrowd)) {
            fprintf(stderr, "bench_agent_load: the crowd of %d hosts failed\n", nHosts);
            return 1;
        }
        const std::string what = std::to_string(nHosts) + " hosts: ";
        const double dRequests = static_cast<double>(stCrowd.cRequests);
        PrintRatio((what + "answered / requests").c_str(), stCrowd.cAnswered / dRequests, "none: information");
        PrintRatio((what + "refused with 4100 / requests").c_str(), stCrowd.cRefused / dRequests, "none: information");
        PrintRatio((what + "p50 of an answer / p50 of one host alone").c_str(), stCrowd.dP50Ms / stAlone.dP50Ms,
                   "none: information");
        PrintRatio((what + "p99 of an answer / p50 of one host alone").c_str(), stCrowd.dP99Ms / stAlone.dP50Ms,
                   "none: information");
        printf(
            "  %d hosts x %d requests: %lu answered, %lu refused, %lu other; p50 %.1f ms, p99 %.1f ms "
            "(one host alone: p50 %.1f ms)\n",
            nHosts, REQUESTS_PER_HOST, static_cast<unsigned long>(stCrowd.cAnswered),
            static_cast<unsigned long>(stCrowd.cRefused), static_cast<unsigned long>(stCrowd.cOther), stCrowd.dP50Ms,
            stCrowd.dP99Ms, stAlone.dP50Ms);
    }
    clsAgent.StopByEvent();
    zedtest::ResetDeRuz();
    return 0;
}
