// Many hosts against one stand-in: 64 and 128 host processes of this width, set off together
// once all have loaded the DLL, each making its requests one after the other through the
// DLL, against one stand-in that encrypts every copy. For each crowd: the share of requests
// answered, the share refused with 4100 (no free slot), and the median and 99th percentile
// of an answered request's time against the median of one host alone, measured in the same run.
#include "BenchRatio.h"
#include "LoadHostNames.h"

#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/TestEnv.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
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

// Hosts are started a batch at a time, each batch once the one before has loaded the DLL:
// a new prefix starts its first processes of a width slowly, and a whole crowd started at
// once can take minutes before its last host runs. Each batch has its own bound.
const int HOSTS_PER_BATCH = 16;
const DWORD BATCH_LOAD_WAIT_MS = 300000;
const DWORD REQUESTS_WAIT_MS = 300000;  // from the start, for every host's requests

// The stand-in's output is read while the benchmark waits, so that its pipe never fills.
DWORD WaitDraining(zedtest::CAgentSim& clsAgent, DWORD cHandles, const HANDLE* phHandles, DWORD dwTimeoutMs)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        DWORD dwElapsed = GetTickCount() - dwStart;
        if (dwElapsed >= dwTimeoutMs) return WAIT_TIMEOUT;
        DWORD dwWait =
            WaitForMultipleObjects(cHandles, phHandles, FALSE, std::min<DWORD>(100, dwTimeoutMs - dwElapsed));
        clsAgent.Output();
        if (dwWait != WAIT_TIMEOUT) return dwWait;
    }
}

// nHosts loadhost processes against the running stand-in, started in batches and set off
// together once all have loaded the DLL; false, after a line that names the host and says
// why, when one failed.
bool RunCrowd(zedtest::CAgentSim& clsAgent, int nHosts, const std::wstring& source, const std::wstring& label,
              SCrowd* pCrowd)
{
    CHandle hGo(CreateEventW(NULL, TRUE, FALSE, LOAD_HOSTS_GO_EVENT));
    CHandle hCalledOff(CreateEventW(NULL, TRUE, FALSE, LOAD_HOSTS_CALLED_OFF_EVENT));
    if (!hGo.Holds() || !hCalledOff.Holds()) {
        fprintf(stderr, "bench_agent_load: the start events cannot be created, error %lu\n", GetLastError());
        return false;
    }
    ResetEvent(hGo.Get());  // a host of an earlier crowd may still hold them
    ResetEvent(hCalledOff.Get());
    const int nBatches = (nHosts + HOSTS_PER_BATCH - 1) / HOSTS_PER_BATCH;
    std::vector<CHandle> loaded(nHosts), ended(nHosts), batchStart(nBatches);
    std::vector<zedtest::SProgramRun> runs;
    for (int i = 0; i < nHosts; ++i) {
        std::wstring loadedName = L"ZedBench.LoadHosts.Loaded." + label + L"." + std::to_wstring(i);
        loaded[i].Reset(CreateEventW(NULL, TRUE, FALSE, loadedName.c_str()));
        ended[i].Reset(CreateEventW(NULL, TRUE, FALSE, NULL));
        if (!loaded[i].Holds() || !ended[i].Holds()) return false;
        ResetEvent(loaded[i].Get());
        std::wstring hostDir = zedtest::ScratchDir(label + L"_h" + std::to_wstring(i));
        runs.push_back({L"loadhost.exe", std::to_wstring(REQUESTS_PER_HOST) + L" " + zedtest::Quoted(source) + L" " +
                                             zedtest::Quoted(hostDir) + L" " + loadedName});
    }
    for (CHandle& hBatch : batchStart) {
        hBatch.Reset(CreateEventW(NULL, TRUE, FALSE, NULL));
        if (!hBatch.Holds()) return false;
    }

    // One runner per host; it starts its host when the host's batch starts, unless the crowd
    // was called off by then. A host lives through the loads of the batches after its own.
    std::atomic<bool> bCalledOff(false);
    std::vector<zedtest::ProcessResult> results(nHosts);
    std::vector<std::thread> runners;
    for (int i = 0; i < nHosts; ++i) {
        runners.emplace_back([&, i] {
            const int nBatch = i / HOSTS_PER_BATCH;
            WaitForSingleObject(batchStart[nBatch].Get(), INFINITE);
            if (!bCalledOff) {
                results[i] = zedtest::RunProgram(runs[i].exe, runs[i].args,
                                                 (nBatches - nBatch) * BATCH_LOAD_WAIT_MS + REQUESTS_WAIT_MS);
            }
            SetEvent(ended[i].Get());
        });
    }

    std::string failure;
    for (int b = 0; b < nBatches && failure.empty(); ++b) {
        SetEvent(batchStart[b].Get());
        const DWORD dwBatchStart = GetTickCount();
        for (int i = b * HOSTS_PER_BATCH; i < std::min(nHosts, (b + 1) * HOSTS_PER_BATCH) && failure.empty(); ++i) {
            const HANDLE ahHost[2] = {loaded[i].Get(), ended[i].Get()};
            DWORD dwElapsed = GetTickCount() - dwBatchStart;
            DWORD dwWait = dwElapsed >= BATCH_LOAD_WAIT_MS
                               ? WaitForMultipleObjects(2, ahHost, FALSE, 0)
                               : WaitDraining(clsAgent, 2, ahHost, BATCH_LOAD_WAIT_MS - dwElapsed);
            if (dwWait == WAIT_OBJECT_0) continue;
            std::ostringstream why;
            why << "host " << i + 1 << " of " << nHosts << " (batch " << b + 1 << " of " << nBatches << ") ";
            if (dwWait == WAIT_OBJECT_0 + 1) {
                std::string output = results[i].output;
                while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
                why << "ended with " << results[i].dwExitCode << " before it had loaded the DLL: " << output;
            } else {
                why << "had not loaded the DLL " << BATCH_LOAD_WAIT_MS / 1000 << " s after its batch was started";
            }
            failure = why.str();
        }
    }
    if (!failure.empty()) {
        bCalledOff = true;
        SetEvent(hCalledOff.Get());
    }
    SetEvent(hGo.Get());
    for (CHandle& hBatch : batchStart) SetEvent(hBatch.Get());  // the runners of batches not started end
    for (int i = 0; i < nHosts; ++i) {
        const HANDLE hEnded = ended[i].Get();
        while (WaitDraining(clsAgent, 1, &hEnded, INFINITE) != WAIT_OBJECT_0) {
        }
    }
    for (std::thread& runner : runners) runner.join();
    if (!failure.empty()) {
        fprintf(stderr, "bench_agent_load: %s\n", failure.c_str());
        return false;
    }

    std::vector<double> answeredMs;
    for (int i = 0; i < nHosts; ++i) {
        const zedtest::ProcessResult& result = results[i];
        if (result.dwExitCode != 0) {
            fprintf(stderr, "bench_agent_load: host %d of %d ended with %lu after the start: %s\n", i + 1, nHosts,
                    result.dwExitCode, result.output.c_str());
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
