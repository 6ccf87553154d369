// The companion library binding on instances of its own: loading from the DE-RUZ
// directory, the entry points it finds or misses, and unloading. Its informational lines
// need the log's Debug switch and are checked in fresh processes (host/test_zmriff05.cpp).
#include "agent/AgentContract.h"
#include "agent/CompanionLibrary.h"
#include "support/FakeCompanion.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

const std::string MESSAGE_PREFIX = "CIFZmrpe::CheckAndLoadDLL() -> ";

// The error lines of the binding in the log, in order.
std::vector<std::string> BindingErrors()
{
    std::vector<std::string> errors;
    for (const LogLine& line : ReadLog()) {
        if (line.chLevel == 'E' && line.message.rfind(MESSAGE_PREFIX, 0) == 0) errors.push_back(line.message);
    }
    return errors;
}

// What GetProcAddress reports for a name a module does not export.
DWORD MissingEntryError()
{
    SetLastError(0);
    GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "nfpproc04");
    return GetLastError();
}

bool CompanionLoaded()
{
    return GetModuleHandleW(AGENT_COMPANION_DLL) != NULL;
}

class CompanionLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AttachLibraryOnce();
        ResetDeRuz();
    }
    void TearDown() override { ResetDeRuz(); }
};

TEST_F(CompanionLibraryTest, MissingLibraryFailsAndIsTriedAgainAtEveryCall)
{
    SetLastError(0);
    ASSERT_EQ(nullptr, LoadLibraryW(CompanionPath().c_str()));
    const std::string failure = MESSAGE_PREFIX + "LoadLibrary(" + Narrow(CompanionPath()) +
                                ") fails! GetLastError=" + std::to_string(GetLastError());

    CIFZmrpe clsZmrpe;
    EXPECT_EQ(FALSE, clsZmrpe.CheckAndLoadDLL());
    EXPECT_EQ(FALSE, clsZmrpe.CheckAndLoadDLL());
    EXPECT_EQ(std::vector<std::string>({failure, failure}), BindingErrors());
    EXPECT_EQ(nullptr, clsZmrpe.GetNfpproc04());
    EXPECT_EQ(nullptr, clsZmrpe.GetNfpproc05());

    // Notifications without a library call nothing and try the load again.
    CCompanionRecording clsCalls(ScratchDir(L"companion") + L"\\calls.txt");
    clsZmrpe.NotifyPolicyAccessStart();
    clsZmrpe.NotifyPolicyAccessEnd();
    EXPECT_EQ(4u, BindingErrors().size());
    EXPECT_TRUE(clsCalls.Calls().empty());
}

TEST_F(CompanionLibraryTest, EntryPointsFoundOnceAndMissingOnesLoggedOneByOne)
{
    const std::string lookupFailure = ") fails! GetLastError=" + std::to_string(MissingEntryError());
    const struct {
        const wchar_t* pszBuild;
        std::vector<std::string> errors;
        std::vector<std::string> calls;  // of one start and one end notification, the tick left out
    } cases[] = {
        {FAKE_ZMRPE_DLL, {}, {"nfpproc04", "nfpproc05"}},
        {FAKE_ZMRPE_NO04_DLL, {MESSAGE_PREFIX + "GetProcAddress(nfpproc04" + lookupFailure}, {"nfpproc05"}},
        // The agent's readers know this entry point's message by its own spelling.
        {FAKE_ZMRPE_NO06_DLL,
         {MESSAGE_PREFIX + "GetProcAddress(nfeproc06" + lookupFailure},
         {"nfpproc04", "nfpproc05"}},
    };
    for (const auto& c : cases) {
        const std::string label = Narrow(c.pszBuild);
        ResetDeRuz();
        ASSERT_TRUE(InstallFakeCompanion(c.pszBuild)) << label;
        CCompanionRecording clsCalls(ScratchDir(L"companion") + L"\\calls.txt");
        {
            CIFZmrpe clsZmrpe;
            EXPECT_EQ(TRUE, clsZmrpe.CheckAndLoadDLL()) << label;
            EXPECT_TRUE(CompanionLoaded()) << label;
            EXPECT_EQ(c.errors, BindingErrors()) << label;
            EXPECT_EQ(c.pszBuild == std::wstring(FAKE_ZMRPE_NO04_DLL), clsZmrpe.GetNfpproc04() == nullptr) << label;
            EXPECT_NE(nullptr, clsZmrpe.GetNfpproc05()) << label;

            // Loaded: nothing is looked up or logged again.
            EXPECT_EQ(TRUE, clsZmrpe.CheckAndLoadDLL()) << label;
            DWORD dwBefore = GetTickCount();
            clsZmrpe.NotifyPolicyAccessStart();
            clsZmrpe.NotifyPolicyAccessEnd();
            DWORD dwAfter = GetTickCount();
            EXPECT_EQ(c.errors, BindingErrors()) << label;

            std::vector<std::string> calls = clsCalls.Calls();
            for (std::string& call : calls) {
                if (call.rfind("nfpproc04 ", 0) != 0) continue;
                DWORD dwTick = std::stoul(call.substr(10));
                EXPECT_TRUE(dwTick - dwBefore <= dwAfter - dwBefore) << label << ": " << call;
                call = "nfpproc04";
            }
            EXPECT_EQ(c.calls, calls) << label;
        }
        EXPECT_FALSE(CompanionLoaded()) << label << ": unloaded with the binding";
    }
}

}  // namespace
