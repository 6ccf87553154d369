// After the agent failed a request, the next request is served by the agent that takes its
// place: one that ended in the middle of a request, and one that never freed a slot until
// all were taken. With the core linked in, where the reply wait can be short. What each
// fault leaves behind on its own (handles, slots, the copy, the late answer, the mutex
// held at exit) is in unit/test_encrypt_request.cpp and host/test_zmriff02.cpp.
#include "agent/AgentContract.h"
#include "agent/EncryptRequest.h"
#include "support/AgentSim.h"
#include "support/RequestChannel.h"
#include "support/TestEnv.h"
#include "zeded4ed.h"

#include <gtest/gtest.h>

#include <string>

using namespace zedtest;

namespace {

const std::string SOURCE_BYTES = "Letter to the board, attached twice, and longer than any header check reads.\r\n";
const DWORD SHORT_WAIT_MS = 300;

class AgentFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AttachLibraryOnce();
        ResetDeRuz();
        m_dir = ScratchDir(L"agent_faults");
        m_source = m_dir + L"\\letter.doc";
        WriteBytes(m_source, SOURCE_BYTES);
    }
    void TearDown() override { ResetDeRuz(); }

    // The next request, through the export as an add-in makes it, and the export's view of
    // the copy that the new agent encrypted.
    void ExpectTheNextRequestServed(const wchar_t* pszName)
    {
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
        std::wstring destination = m_dir + L"\\" + pszName;
        DWORD dwStatus = 0xDEADBEEF;
        EXPECT_EQ(1, zmrIFF02(m_source.c_str(), destination.c_str(), &dwStatus)) << "status " << dwStatus;
        EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), dwStatus);
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(destination));
        EXPECT_EQ(1, zmrIFF01(destination.c_str()));
        EXPECT_TRUE(clsAgent.StopByEvent());
    }

    std::wstring m_dir;
    std::wstring m_source;
};

TEST_F(AgentFaultTest, AgentThatEndedInTheMiddleOfARequestIsFollowedByOneThatServes)
{
    std::wstring destination = m_dir + L"\\orphan.doc";
    {
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve --exit-on-request")) << clsAgent.Output();
        EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED),
                  SUB_EncryptFile(m_source.c_str(), destination.c_str(), SHORT_WAIT_MS));
        ASSERT_TRUE(clsAgent.WaitForExit(30000));
    }
    EXPECT_TRUE(LogHas(ReadLog(), 'E', "SUB_EncryptFile() -> Encrypt Error !!!!! " + Narrow(destination)));
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(destination)) << "the plain copy stays";
    ExpectTheNextRequestServed(L"after_the_end.doc");
}

TEST_F(AgentFaultTest, AgentThatKeptEverySlotIsFollowedByOneThatServes)
{
    {
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve --keep-slots")) << clsAgent.Output();
        for (DWORD i = 0; i < ENC_SLOT_COUNT; ++i) {
            std::wstring destination = m_dir + L"\\kept" + std::to_wstring(i) + L".doc";
            ASSERT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), SUB_EncryptFile(m_source.c_str(), destination.c_str()));
            clsAgent.Output();  // its pipe must never fill up
        }
        std::wstring overflow = m_dir + L"\\overflow.doc";
        EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED),
                  SUB_EncryptFile(m_source.c_str(), overflow.c_str(), AGENT_REPLY_WAIT_MS, SHORT_WAIT_MS));
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(overflow));
        EXPECT_TRUE(clsAgent.StopByEvent());
    }
    // The full area ends with the agent that kept it: nobody else holds it.
    ExpectTheNextRequestServed(L"after_the_full_area.doc");
}

}  // namespace
