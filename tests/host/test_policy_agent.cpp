// The policy load against the agent stand-in as a separate process: the store it writes,
// the lock it holds past the load's wait, the lock it abandons; and the stand-in itself.
#include "policy/PolicyFuncs.h"
#include "policy/PolicyLock.h"
#include "support/AgentSim.h"
#include "support/MutexProbe.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "common/Handles.h"

#include "AgentSimNames.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zedtest;

namespace {

typedef std::vector<std::wstring> Items;

// EXPECT records a failed lookup without ending the test, as ASSERT cannot be used in a function
// that returns a value. The zeroed buffer then still gives a terminated string.
std::wstring LockName()
{
    wchar_t szName[OBJECT_NAME_CCH] = {};
    EXPECT_TRUE(GetPolicyLockName(szName));
    return szName;
}

bool Has(const std::string& output, const std::string& text)
{
    return output.find(text) != std::string::npos;
}

// A CAgentSim is local to its test body, so it is destroyed before TearDown resets the folder.
class PolicyAgentTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDeRuz(); }
    void TearDown() override { ResetDeRuz(); }
};

TEST_F(PolicyAgentTest, StandInWritesTheStoreThatTheLibraryLoads)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--policy \" .doc ; .XLS;;report ;\"")) << clsAgent.Output();
    CPolicyFuncsEx clsPolicy;
    EXPECT_TRUE(clsPolicy.LoadADEPolicy(NULL, 0));
    EXPECT_EQ(Items({L".doc", L".XLS"}), ListItems(clsPolicy.GetAdeExtList()));
    EXPECT_EQ(Items({L"report"}), ListItems(clsPolicy.GetAdeEtcList()));

    ASSERT_TRUE(clsAgent.StopByEvent());
    EXPECT_EQ(0u, clsAgent.ExitCode());
    std::string output = clsAgent.Output();
    EXPECT_TRUE(Has(output, "agent-sim: wrote the policy store " + Narrow(PolicyDir()) + "\\polADE.dat\r\n")) << output;
    EXPECT_TRUE(Has(output, "agent-sim: ready session=")) << output;
    EXPECT_TRUE(Has(output, "agent-sim: stopped\r\n")) << output;
}

TEST_F(PolicyAgentTest, StandInWritesTheStoreUnderItsLockAndKeepsTheLock)
{
    // A hold of 0 must act like no hold option at all: the mutex is created before the store is
    // written and outlives the writing.
    for (const wchar_t* pszArgs : {L"--policy .doc", L"--policy .doc --hold-lock 0"}) {
        std::string label = Narrow(pszArgs);
        ResetDeRuz();
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(pszArgs)) << clsAgent.Output();
        std::string output = clsAgent.Output();
        size_t ofsCreated = output.find("agent-sim: created the policy lock " + Narrow(LockName()));
        size_t ofsWritten = output.find("agent-sim: wrote the policy store");
        EXPECT_NE(std::string::npos, ofsCreated) << label << ": " << output;
        EXPECT_LT(ofsCreated, ofsWritten) << label << ": " << output;

        CPolicyFuncsEx clsPolicy;
        EXPECT_TRUE(clsPolicy.LoadADEPolicy(NULL, 3000)) << label;
        EXPECT_EQ(Items({L".doc"}), ListItems(clsPolicy.GetAdeExtList())) << label;
        for (const LogLine& line : ReadLog())
            EXPECT_EQ(std::string::npos, line.message.find("OpenMuext FAILED")) << label << ": " << line.message;
        ASSERT_TRUE(clsAgent.StopByEvent());
    }
}

// The agent creates its lock at its start and keeps it while it runs, owning it only while it
// writes: hosts and zedctl doctor find the lock whenever the agent runs, also when it writes
// no store. It goes with the stand-in's last handle.
TEST_F(PolicyAgentTest, StandInKeepsThePolicyLockForItsWholeRunAndOwnsItOnlyWhileItWrites)
{
    for (const wchar_t* pszArgs : {L"--serve", L"--serve --policy .doc", L"--policy .doc"}) {
        std::string label = Narrow(pszArgs);
        ResetDeRuz();
        EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), ProbeMutexFromOtherThread(LockName().c_str())) << label;
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(pszArgs)) << clsAgent.Output();
        EXPECT_TRUE(Has(clsAgent.Output(), "agent-sim: created the policy lock " + Narrow(LockName())))
            << label << ": " << clsAgent.Output();
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ProbeMutexFromOtherThread(LockName().c_str()))
            << label << ": kept and free once the store is written";
        ASSERT_TRUE(clsAgent.StopByEvent());
        EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), ProbeMutexFromOtherThread(LockName().c_str())) << label;
    }
}

TEST_F(PolicyAgentTest, LoadGoesOnAfterItsWaitWhileTheAgentHoldsTheLock)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--policy .doc --hold-lock 600000")) << clsAgent.Output();
    EXPECT_TRUE(Has(clsAgent.Output(), "agent-sim: created the policy lock " + Narrow(LockName()) + " and holds it"));

    const DWORD dwWaitMs = 300;
    DWORD dwStart = GetTickCount();
    CPolicyFuncsEx clsPolicy;
    EXPECT_TRUE(clsPolicy.LoadADEPolicy(NULL, dwWaitMs));
    DWORD dwElapsed = GetTickCount() - dwStart;
    // The tick count moves in steps of some 10 to 16 ms, so a full 300 ms wait can measure short;
    // 250 ms is accepted.
    EXPECT_GE(dwElapsed, dwWaitMs - 50) << "the load waited for the lock first";
    EXPECT_EQ(Items({L".doc"}), ListItems(clsPolicy.GetAdeExtList()));
    // The probe uses another thread because a mutex lets its owning thread in again, which would
    // hide a lock kept by the load.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ProbeMutexFromOtherThread(LockName().c_str())) << "still the agent's";
    EXPECT_TRUE(ReadLog().empty()) << "the lock was found";
}

TEST_F(PolicyAgentTest, LockAbandonedByTheAgentIsTakenAndGivenBack)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--policy .xls --hold-lock 1500 --abandon")) << clsAgent.Output();
    // Our own handle keeps the mutex in existence after its owner has gone.
    CHandle hKeep(OpenMutexW(SYNCHRONIZE, FALSE, LockName().c_str()));
    ASSERT_TRUE(hKeep.Holds());
    // Only the owner's end makes the mutex abandoned, so the load must wait for it.
    ASSERT_TRUE(clsAgent.WaitForExit(30000));
    EXPECT_TRUE(Has(clsAgent.Output(), "agent-sim: exits while holding the policy lock")) << clsAgent.Output();

    CPolicyFuncsEx clsPolicy;
    EXPECT_TRUE(clsPolicy.LoadADEPolicy(NULL, 3000));
    EXPECT_EQ(Items({L".xls"}), ListItems(clsPolicy.GetAdeExtList()));
    // Not abandoned any more (the load took it) and not owned (the load gave it back).
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ProbeMutexFromOtherThread(LockName().c_str()));
}

TEST_F(PolicyAgentTest, StandInStopsByCommandAndByHandle)
{
    {
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--hold-lock 600000"));
        ProcessResult r = RunProgram(AGENT_SIM_EXE, L"--stop");
        EXPECT_EQ(0u, r.dwExitCode) << r.output;
        EXPECT_EQ("agent-sim: signalled the stand-in to stop\r\n", r.output);
        // The 30 s limit is far below the 600 s hold, so passing means that the stop cut the hold
        // short.
        ASSERT_TRUE(clsAgent.WaitForExit(30000));
        EXPECT_EQ(0u, clsAgent.ExitCode());
        EXPECT_TRUE(Has(clsAgent.Output(), "agent-sim: stopped")) << clsAgent.Output();
    }
    {
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L""));
        clsAgent.Terminate();
        EXPECT_EQ(0xDEADu, clsAgent.ExitCode());
    }
    // Nothing runs now: --stop finds no stand-in, --wait-ready sees none become ready.
    ProcessResult r = RunProgram(AGENT_SIM_EXE, L"--stop");
    EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_FAILED), r.dwExitCode);
    EXPECT_EQ("agent-sim: no stand-in is running (error 2)\r\n", r.output);
    r = RunProgram(AGENT_SIM_EXE, L"--wait-ready 100");
    EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_FAILED), r.dwExitCode) << r.output;
}

TEST_F(PolicyAgentTest, StandInRefusesWrongOptionsAndALockThatExists)
{
    // These cover an unknown option, missing values, numbers that are not whole or are negative,
    // --abandon without a hold, and commands mixed with other options.
    for (const wchar_t* pszArgs :
         {L"--frob", L"--policy", L"--hold-lock", L"--hold-lock 1.5", L"--hold-lock -1", L"--abandon",
          L"--stop --policy .doc", L"--wait-ready x", L"--stop --wait-ready 5"}) {
        ProcessResult r = RunProgram(AGENT_SIM_EXE, pszArgs);
        EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_USAGE), r.dwExitCode) << Narrow(pszArgs);
        EXPECT_EQ(1, std::count(r.output.begin(), r.output.end(), '\n')) << Narrow(pszArgs) << ": " << r.output;
    }

    // Someone else's mutex under the lock's name is not the stand-in's to hold.
    CHandle hOther(CreateMutexW(NULL, FALSE, LockName().c_str()));
    ASSERT_TRUE(hOther.Holds());
    // The mutex exists but nobody owns it, so the refusal rests on its existence alone. The
    // options are valid, hence the failure code and not the usage one.
    ProcessResult r = RunProgram(AGENT_SIM_EXE, L"--hold-lock 100");
    EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_FAILED), r.dwExitCode) << r.output;
    EXPECT_TRUE(Has(r.output, "cannot create the policy lock")) << r.output;
}

}  // namespace
