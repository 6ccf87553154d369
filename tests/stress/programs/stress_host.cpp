// A host process that calls the exports of the DLL from many threads at once in a random
// mix, as a mail client does from several windows, checks every answer, and then checks
// that the process holds no more handles and private memory than before the run.
//   stress_host THREADS CALLS WARMUP SEED DIR
// Every thread makes WARMUP calls; the marker is cleared and the resources measured. Then
// every thread makes CALLS calls; the marker is cleared and the resources measured again.
// Prints "calls <export> N" for each export, the resources, the markers opened and
// closed, the first failures ("FAIL: ..."), and last "failures N". Exits with 0 when
// there was no failure.
#include "ResourceUsage.h"
#include "StressMix.h"

#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zedstress;

namespace {

// A thread's stack, the CRT's data of a thread and the heap's working set move a little
// from run to run; a leak of anything per call moves far more over thousands of calls.
const size_t HANDLE_SLACK = 4;
const SIZE_T PRIVATE_SLACK_BYTES = 1024 * 1024;

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 6) return 2;
    const int nThreads = _wtoi(argv[1]);
    const long nCalls = _wtol(argv[2]), nWarmup = _wtol(argv[3]);
    const unsigned nSeed = static_cast<unsigned>(wcstoul(argv[4], NULL, 10));
    const std::wstring dir = argv[5];
    zedtest::ZedDll clsDll;
    if (nThreads < 1 || nCalls < 1 || nWarmup < 0 || !clsDll.Load()) return 3;

    SMixFiles stFiles = PrepareMixFiles(dir);
    SMixRun stRun;
    stRun.stExports = ExportsOf(clsDll);
    stRun.pFiles = &stFiles;
    std::vector<std::unique_ptr<CMixWorker>> workers;
    for (int t = 0; t < nThreads; ++t) workers.emplace_back(new CMixWorker(&stRun, nSeed, static_cast<unsigned>(t)));

    std::vector<std::string> problems;  // of the run as a whole; each worker keeps its own
    auto check = [&](const std::string& problem) {
        if (!problem.empty()) problems.push_back(problem);
    };
    RunWorkers(workers, nWarmup);
    check(ClearMarker(stRun.stExports));
    SResourceUsage stBefore, stAfter;
    if (!MeasureResourceUsage(&stBefore)) problems.push_back("the private bytes cannot be measured");

    RunWorkers(workers, nCalls);
    check(ClearMarker(stRun.stExports));
    MeasureResourceUsage(&stAfter);
    check(CompareResourceUsage(stBefore, stAfter, HANDLE_SLACK, PRIVATE_SLACK_BYTES));
    if (stRun.nMarkersClosed > stRun.nMarkersOpened) problems.push_back("more markers closed than opened");

    printf("seed %u threads %d calls %ld each after %ld\n", nSeed, nThreads, nCalls, nWarmup);
    std::map<std::string, long> calls;
    for (const std::unique_ptr<CMixWorker>& pWorker : workers) {
        for (const CMixWorker::SShareCount& stCount : pWorker->Counts()) calls[stCount.pszExport] += stCount.nCalls;
    }
    for (const auto& entry : calls) printf("calls %s %ld\n", entry.first.c_str(), entry.second);
    printf("handles %u -> %u, private KiB %lu -> %lu\n", static_cast<unsigned>(stBefore.handles.size()),
           static_cast<unsigned>(stAfter.handles.size()), static_cast<unsigned long>(stBefore.cbPrivate / 1024),
           static_cast<unsigned long>(stAfter.cbPrivate / 1024));
    printf("markers opened %ld closed %ld\n", stRun.nMarkersOpened.load(), stRun.nMarkersClosed.load());

    long nFailures = static_cast<long>(problems.size());
    for (const std::string& problem : problems) printf("FAIL: %s\n", problem.c_str());
    for (const std::unique_ptr<CMixWorker>& pWorker : workers) {
        nFailures += pWorker->FailureCount();
        for (const std::string& failure : pWorker->Failures()) printf("FAIL: %s\n", failure.c_str());
    }
    printf("failures %ld\n", nFailures);
    return nFailures == 0 ? 0 : 1;
}
