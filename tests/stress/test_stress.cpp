// The library under load: 32 threads of one host process, then 8 host processes at once,
// calling all five exports in a random mix against the agent stand-in. Each host process
// (programs/stress_host.cpp) checks its own answers, handles and private memory; here the
// runs are started and bounded in time, and the log is searched for the one trace that two
// calls inside the library at once would leave: a call's file-in-use event that already
// existed when the call created it.
#include "StressMix.h"

#include "support/AgentSim.h"
#include "support/TestEnv.h"

#include "common/Handles.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace zedtest;
using namespace zedstress;

namespace {

// A run that takes longer is taken for a deadlock; a sound run takes a fraction of it.
const DWORD RUN_TIMEOUT_MS = 240000;
const wchar_t HOST_EXE[] = L"stress_host.exe";
const char* const EXPORT_NAMES[] = {"zmrIFF01", "zmrIFF02", "zmrIFF03", "zmrIFF04", "zmrIFF05"};

// ZED_STRESS_SEED repeats a mix; otherwise every run takes a new one, which it prints.
unsigned StressSeed()
{
    wchar_t szSeed[32];
    DWORD cch = GetEnvironmentVariableW(L"ZED_STRESS_SEED", szSeed, 32);
    unsigned nSeed = cch > 0 && cch < 32 ? static_cast<unsigned>(wcstoul(szSeed, NULL, 10)) : GetTickCount();
    printf("stress seed %u (ZED_STRESS_SEED=%u repeats the mix)\n", nSeed, nSeed);
    return nSeed;
}

struct SHostRun {
    int nThreads;
    long nCalls;
    long nWarmup;
};

class StressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        // Debug on: every file-in-use event that a call creates leaves its record.
        WriteDebugIni(L"1");
        ASSERT_TRUE(m_clsAgent.Start(L"--serve --policy \"" + std::wstring(MIX_POLICY_TEXT) + L"\""))
            << m_clsAgent.Output();
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_clsAgent.StopByEvent());
        ResetDeRuz();
    }

    // Runs the host processes at once and checks each one's report. The stand-in's output
    // is drained meanwhile, so that its pipe never fills up and holds it back.
    void RunHosts(const std::vector<SHostRun>& runs)
    {
        unsigned nSeed = StressSeed();
        std::vector<ProcessResult> results(runs.size());
        std::atomic<size_t> nFinished(0);
        CHandle hAllFinished(CreateEventW(NULL, TRUE, FALSE, NULL));
        std::vector<std::thread> runners;
        for (size_t i = 0; i < runs.size(); ++i) {
            std::wstring args = std::to_wstring(runs[i].nThreads) + L" " + std::to_wstring(runs[i].nCalls) + L" " +
                                std::to_wstring(runs[i].nWarmup) + L" " + std::to_wstring(nSeed + i) + L" \"" +
                                ScratchDir(L"stress_host" + std::to_wstring(i)) + L"\"";
            runners.emplace_back([&, i, args] {
                results[i] = RunProgram(HOST_EXE, args, RUN_TIMEOUT_MS);
                if (++nFinished == runs.size()) SetEvent(hAllFinished.Get());
            });
        }
        while (WaitForSingleObject(hAllFinished.Get(), 100) == WAIT_TIMEOUT) m_clsAgent.Output();
        for (std::thread& runner : runners) runner.join();

        for (size_t i = 0; i < runs.size(); ++i) {
            ProcessResult& r = results[i];
            r.output.erase(std::remove(r.output.begin(), r.output.end(), '\r'), r.output.end());
            EXPECT_NE(0xDEADu, r.dwExitCode) << "host " << i << " did not end within " << RUN_TIMEOUT_MS << " ms";
            EXPECT_EQ(0u, r.dwExitCode) << "host " << i << ":\n" << r.output;
            EXPECT_NE(std::string::npos, r.output.find("failures 0\n")) << "host " << i << ":\n" << r.output;
            for (const char* pszExport : EXPORT_NAMES) {
                EXPECT_NE(std::string::npos, r.output.find(std::string("calls ") + pszExport + " "))
                    << pszExport << " is missing from the mix of host " << i;
            }
        }
        ExpectNoCallMetAnother();
    }

    // A call's event exists already only when another call of the same process is inside
    // the library at the same moment, or an event of an earlier call was never closed.
    // Markers are not calls' events: zmrIFF03 may find its file's event held by a call.
    void ExpectNoCallMetAnother()
    {
        size_t nEvents = 0, nMet = 0;
        std::string firstMet;
        for (const LogLine& line : ReadLog()) {
            if (line.message.rfind("CreateEventForEveryone() -> CreateEvent(FIE@", 0) != 0) continue;
            ++nEvents;
            bool bExisted = line.message.find("Already EXISTS!") != std::string::npos;
            if (bExisted && line.message.find("_" + Narrow(MARKER_FILE_PREFIX)) == std::string::npos) {
                if (nMet++ == 0) firstMet = line.text;
            }
        }
        EXPECT_GT(nEvents, 1000u) << "the log holds too few events to tell anything";
        EXPECT_EQ(0u, nMet) << "first: " << firstMet;
    }

    CAgentSim m_clsAgent;
};

TEST_F(StressTest, ThirtyTwoThreadsOfOneHost)
{
    RunHosts({{32, 625, 100}});  // 20,000 calls after the warm-up
}

TEST_F(StressTest, EightHostsAtOnce)
{
    RunHosts(std::vector<SHostRun>(8, SHostRun{32, 90, 15}));  // 23,040 calls after the warm-up
}

}  // namespace
