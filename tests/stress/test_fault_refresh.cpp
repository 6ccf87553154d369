// Faults around the ADE refresh of zmrIFF05, through the DLL loaded afresh for each case so
// that its refresh runs: a policy lock that the agent abandoned, a companion library whose
// notifications fail and whose detach fails, and one that is no library at all. The list
// is built in every case, the answers are those of a sound agent, the records are the
// documented ones, and the library goes on working, also after it is unloaded and loaded
// again. The lock held past the wait and the companion's missing entry points are in
// host/test_policy_agent.cpp and host/test_zmriff05.cpp.
#include "StressMix.h"

#include "agent/AgentContract.h"
#include "policy/PolicyLock.h"
#include "support/AgentSim.h"
#include "support/FakeCompanion.h"
#include "support/MutexProbe.h"
#include "support/RequestChannel.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include "common/Handles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;
using namespace zedstress;

namespace {

const wchar_t FAILING_COMPANION_DLL[] = L"fakezmrpe_failing.dll";
const std::string BINDING = "CIFZmrpe::CheckAndLoadDLL() -> ";

std::wstring LockName()
{
    wchar_t szName[OBJECT_NAME_CCH] = {};
    EXPECT_TRUE(GetPolicyLockName(szName));
    return szName;
}

std::vector<LogLine> ErrorsAndAlerts()
{
    std::vector<LogLine> lines;
    for (const LogLine& line : ReadLog()) {
        if (line.chLevel != 'I') lines.push_back(line);
    }
    return lines;
}

std::string Texts(const std::vector<LogLine>& lines)
{
    std::string texts;
    for (const LogLine& line : lines) texts += line.text;
    return texts;
}

class RefreshFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        WriteDebugIni(L"1");
        m_stFiles = PrepareMixFiles(ScratchDir(L"refresh_faults"));
        m_target = m_stFiles.source;         // .doc, which the mix's policy lists
        m_notTarget = m_stFiles.headers[0];  // .bin
    }
    void TearDown() override { ResetDeRuz(); }

    // A listed file is encrypted through the agent, an unlisted one is not copied.
    void ExpectTheListBuilt(ZedDll& clsDll, CAgentSim& clsAgent, const char* pszCase)
    {
        std::wstring copy = m_stFiles.outDir + L"\\copy.doc";
        DWORD dwStatus = 0xDEADBEEF;
        EXPECT_EQ(1, clsDll.pfnIFF05(m_target.c_str(), copy.c_str(), &dwStatus)) << pszCase << ": status " << dwStatus;
        clsAgent.Output();
        EXPECT_EQ(StandInEncrypted(m_stFiles.sourceBytes), ReadBytes(copy)) << pszCase;
        EXPECT_EQ(1, clsDll.pfnIFF01(copy.c_str())) << pszCase;
        DeleteFileW(copy.c_str());
        EXPECT_EQ(0, clsDll.pfnIFF05(m_notTarget.c_str(), copy.c_str(), &dwStatus)) << pszCase;
        EXPECT_EQ(static_cast<DWORD>(IFERR_NOT_TARGET), dwStatus) << pszCase;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(copy.c_str())) << pszCase;
    }

    // The lock exists and is free, as on a machine where the agent runs.
    void CreateFreeLock()
    {
        m_hLock.Reset(CreateMutexW(NULL, FALSE, LockName().c_str()));
        ASSERT_TRUE(m_hLock.Holds());
    }

    SMixFiles m_stFiles;
    std::wstring m_target, m_notTarget;
    CHandle m_hLock;
};

TEST_F(RefreshFaultTest, PolicyLockAbandonedByTheAgentIsTakenAndGivenBack)
{
    ASSERT_TRUE(InstallFakeCompanion());
    CAgentSim clsWriter;
    ASSERT_TRUE(clsWriter.Start(L"--policy \"" + std::wstring(MIX_POLICY_TEXT) + L"\" --hold-lock 1000 --abandon"))
        << clsWriter.Output();
    // This handle keeps the lock after its owner has gone, as the agent's other processes would.
    CHandle hKeep(OpenMutexW(SYNCHRONIZE, FALSE, LockName().c_str()));
    ASSERT_TRUE(hKeep.Holds());
    ASSERT_TRUE(clsWriter.WaitForExit(30000));
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();

    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    ExpectTheListBuilt(clsDll, clsAgent, "abandoned lock");
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ProbeMutexFromOtherThread(LockName().c_str()))
        << "the refresh took the abandoned lock and gave it back";
    EXPECT_EQ("", Texts(ErrorsAndAlerts()));
    ExpectTheListBuilt(clsDll, clsAgent, "the next calls");
    EXPECT_TRUE(clsAgent.StopByEvent());
}

TEST_F(RefreshFaultTest, FailingCompanionLibraryChangesNoAnswer)
{
    CreateFreeLock();
    ASSERT_TRUE(InstallFakeCompanion(FAILING_COMPANION_DLL));
    CCompanionRecording clsCalls(ScratchDir(L"refresh_faults_calls") + L"\\calls.txt");
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --policy \"" + std::wstring(MIX_POLICY_TEXT) + L"\"")) << clsAgent.Output();
    for (int nLoad = 1; nLoad <= 2; ++nLoad) {
        std::string label = "load " + std::to_string(nLoad);
        {
            ZedDll clsDll;
            ASSERT_TRUE(clsDll.Load()) << label;
            ExpectTheListBuilt(clsDll, clsAgent, label.c_str());
            EXPECT_NE(nullptr, GetModuleHandleW(AGENT_COMPANION_DLL)) << label;
        }
        // Unloaded with the DLL, though its detach fails.
        EXPECT_EQ(nullptr, GetModuleHandleW(AGENT_COMPANION_DLL)) << label;
        // Two start and end pairs for each refresh, whatever the entry points answered.
        std::vector<std::string> calls = clsCalls.Calls();
        ASSERT_EQ(4u * nLoad, calls.size()) << label;
        for (size_t i = 4 * (nLoad - 1); i < calls.size(); i += 2) {
            EXPECT_EQ(0u, calls[i].rfind("nfpproc04 ", 0)) << label << ": " << calls[i];
            EXPECT_EQ("nfpproc05", calls[i + 1]) << label;
        }
    }
    std::vector<LogLine> lines = ReadLog();
    EXPECT_EQ("", Texts(ErrorsAndAlerts()));
    size_t cStarts = 0;
    for (const LogLine& line : lines) cStarts += line.message == BINDING + "START" ? 1 : 0;
    EXPECT_EQ(2u, cStarts) << "loaded once for each load of the DLL";
    EXPECT_TRUE(clsAgent.StopByEvent());
}

TEST_F(RefreshFaultTest, CompanionThatIsNoLibraryIsReportedAtEveryNotification)
{
    CreateFreeLock();
    WriteBytes(CompanionPath(), std::string(4096, 'M'));
    SetLastError(0);
    ASSERT_EQ(nullptr, LoadLibraryW(CompanionPath().c_str()));
    const std::string failure =
        BINDING + "LoadLibrary(" + Narrow(CompanionPath()) + ") fails! GetLastError=" + std::to_string(GetLastError());
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --policy \"" + std::wstring(MIX_POLICY_TEXT) + L"\"")) << clsAgent.Output();
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    ExpectTheListBuilt(clsDll, clsAgent, "no library");
    std::vector<LogLine> errors = ErrorsAndAlerts();
    EXPECT_EQ(4u, errors.size());
    for (const LogLine& line : errors) EXPECT_EQ(failure, line.message);
    EXPECT_TRUE(clsAgent.StopByEvent());
}

}  // namespace
