// After the agent failed a request, the next request is served by the agent that takes its
// place: one that ended in the middle of a request, and one that never freed a slot until
// all were taken; a slot that an agent took before it ended is served once; the slot of a
// requester that ended is freed; an encryption cut short is not answered. With the core linked in, where the reply wait
// can be short. What each fault leaves behind on its own (handles, slots, the copy, the late answer, the mutex held at
// exit) is in unit/test_encrypt_request.cpp and host/test_zmriff02.cpp.
#include "agent/AgentContract.h"
#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "agent/EncryptRequest.h"
#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/RequestChannel.h"
#include "support/Requesters.h"
#include "support/TestEnv.h"
#include "zeded4ed.h"

#include "AgentSimNames.h"
#include "Encryption.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <string>
#include <thread>
#include <vector>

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

// An agent that ends while it serves a slot leaves the slot marked taken, and the agent that
// takes its place serves it: the copy is encrypted exactly once and the waiting host gets
// its answer. The host is a separate process, waiting as long as the export does.
class AgentRestartTest : public AgentFaultTest {
protected:
    // requester.exe, one request into m_dir, in a thread of its own.
    void StartRequester()
    {
        m_requester = std::thread([this] {
            m_result = RunProgram(L"requester.exe", L"1 1 " + Quoted(m_source) + L" " + Quoted(m_dir), 120000);
        });
    }
    void JoinRequester()
    {
        if (m_requester.joinable()) m_requester.join();
    }
    void TearDown() override
    {
        JoinRequester();
        AgentFaultTest::TearDown();
    }

    std::thread m_requester;
    ProcessResult m_result;
};

TEST_F(AgentRestartTest, AnAgentThatEndsWhileServingASlotIsFollowedByOneThatEncryptsTheCopyOnce)
{
    const struct {
        const char* pszLabel;
        const wchar_t* pszFirstAgent;
        const char* pszWaitFor;  // the first agent's line before it ends
        bool bTerminate;         // ended through its handle, else it ends on its own
        const char* pszSecondSays;
    } cases[] = {
        {"killed after it took and encrypted the slot", L"--serve --answer-delay 600000", "agent-sim: encrypted slot 0",
         true, "agent-sim: slot 0 was encrypted whole before: answers it without encrypting again"},
        {"ended after it saw the slot, before it took it", L"--serve --exit-on-request",
         "agent-sim: exits before answering slot 0", false, "agent-sim: took slot 0"},
        // Half of the encryption written: the copy is still the whole plain one, since the
        // encrypted one replaces it in one step, and the next agent encrypts it.
        {"killed in the middle of the encryption", L"--serve --encrypt-delay 600000",
         "encrypted bytes for " /* then it waits */, true, "agent-sim: encrypted slot 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        ResetDeRuz();
        m_dir = ScratchDir(L"agent_restart");
        CRequestArea clsArea;  // keeps the area while no agent holds it
        {
            CAgentSim clsFirst;
            ASSERT_TRUE(clsFirst.Start(c.pszFirstAgent)) << clsFirst.Output();
            ASSERT_TRUE(clsArea.Open());
            StartRequester();
            ASSERT_TRUE(clsFirst.WaitForOutput(c.pszWaitFor, 60000)) << clsFirst.Output();
            if (c.bTerminate) {
                clsFirst.Terminate();
                EXPECT_EQ(SLOT_TAKEN_BY_AGENT, clsArea.SlotState(0)) << "marked taken before the encryption";
            }
            ASSERT_TRUE(clsFirst.WaitForExit(30000));
        }
        CAgentSim clsSecond;
        ASSERT_TRUE(clsSecond.Start(L"--serve")) << clsSecond.Output();
        JoinRequester();
        EXPECT_EQ(0u, m_result.dwExitCode) << m_result.output;
        EXPECT_EQ(AllAnswered(1, 1), m_result.output);
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(m_dir + L"\\t0_r0.doc")) << "encrypted once";
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
                  GetFileAttributesW((m_dir + L"\\t0_r0.doc" + ENCRYPTION_TEMP_SUFFIX).c_str()))
            << "no temporary file is left";
        EXPECT_EQ(ENC_SLOT_FREE, clsArea.SlotState(0));
        ASSERT_TRUE(clsSecond.StopByEvent());
        EXPECT_TRUE(clsSecond.Output().find(c.pszSecondSays) != std::string::npos) << clsSecond.Output();
    }
}

// Request objects that exist before the stand-in and were not made by an earlier run of it
// are refused, and so is every request through them, until they have gone; then it creates
// its own and serves. An earlier run's objects have the owner and access list that its own
// new ones get (the restarts above serve through them). Under Wine every process runs as the
// same account and no owner rule is enforced, so "another account" is played by an object
// that the test creates with another owner (LocalSystem) or another access list.
TEST_F(AgentFaultTest, RequestObjectsThatAnotherAccountMadeFirstAreRefusedUntilTheyHaveGone)
{
    // The stand-in's own list of the mutex with --minimal-rights, and so another owner only.
    wchar_t szMutexList[128];
    swprintf(szMutexList, 128, L"D:P(A;;0x%lx;;;SY)(A;;0x%lx;;;BA)(A;;0x%lx;;;AU)",
             static_cast<unsigned long>(MUTEX_ALL_ACCESS), static_cast<unsigned long>(MUTEX_ALL_ACCESS),
             static_cast<unsigned long>(SYNCHRONIZE));
    const std::wstring otherOwnerMutex = std::wstring(L"O:SY") + szMutexList;
    const struct {
        const char* pszLabel;
        const wchar_t* pszAgent;
        char chKind;  // 'E' the request event, 'M' the mutex, 'A' the area
        std::wstring sddl;
        const char* pszRefused;
    } cases[] = {
        {"an event open to everyone", L"--serve", 'E', L"D:P(A;;GA;;;WD)", "the request event Global\\ZMRFA.ENC"},
        {"an area open to everyone, against the least rights", L"--serve --minimal-rights", 'A', L"D:P(A;;GA;;;WD)",
         "the request area Global\\ZMRADEMapWork_FA_E"},
        {"a mutex with the stand-in's list and another owner", L"--serve --minimal-rights", 'M', otherOwnerMutex,
         "the request mutex Global\\VIRIRAZ_FAENC_2009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        PSECURITY_DESCRIPTOR pDescriptor = NULL;
        ASSERT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &pDescriptor, NULL));
        SECURITY_ATTRIBUTES sa = {sizeof(sa), pDescriptor, FALSE};
        CHandle hSquatter(c.chKind == 'E'   ? CreateEventW(&sa, FALSE, FALSE, AGENT_REQUEST_EVENT_NAME)
                          : c.chKind == 'M' ? CreateMutexW(&sa, FALSE, AGENT_REQUEST_MUTEX_NAME)
                                            : CreateEncAreaMapping(&sa));
        LocalFree(pDescriptor);
        ASSERT_TRUE(hSquatter.Holds());

        CAgentSim clsAgent;
        EXPECT_FALSE(clsAgent.Start(c.pszAgent, 3000)) << "ready through another's object: " << clsAgent.Output();
        ASSERT_TRUE(clsAgent.WaitForOutput(
            std::string("agent-sim: refuses ") + c.pszRefused + ": it exists already and ", 10000))
            << clsAgent.Output();
        std::wstring refused = m_dir + L"\\refused.doc";
        DWORD dwStatus = 0;
        EXPECT_EQ(0, zmrIFF02(m_source.c_str(), refused.c_str(), &dwStatus)) << "no agent serves it";
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(refused));
        DeleteFileW(refused.c_str());

        hSquatter.Close();
        ASSERT_TRUE(clsAgent.WaitForOutput("agent-sim: ready", 10000)) << clsAgent.Output();
        std::wstring served = m_dir + L"\\served.doc";
        EXPECT_EQ(1, zmrIFF02(m_source.c_str(), served.c_str(), &dwStatus)) << "status " << dwStatus;
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(served));
        DeleteFileW(served.c_str());
        std::string output = clsAgent.Output();
        size_t first = output.find("agent-sim: refuses ");
        EXPECT_EQ(std::string::npos, output.find("agent-sim: refuses ", first + 1))
            << "said once while it tried again: " << output;
        EXPECT_TRUE(clsAgent.StopByEvent());
    }
}

// A requester that ends while it waits leaves a slot that nobody will read again: the agent
// frees it within a few seconds, whether it sees the end while the answer is due or when it
// finds the claimed slot at its start. Its copy is not encrypted after the requester ended.
TEST_F(AgentRestartTest, TheSlotOfARequesterThatEndedIsFreedWithinSeconds)
{
    const struct {
        const char* pszLabel;
        const wchar_t* pszAgent;
        const char* pszWaitFor;
        bool bNextAgent;  // the agent ends too, and the one after it finds the slot
        bool bEncrypted;
    } cases[] = {
        {"while its answer is due", L"--serve --answer-delay 600000", "agent-sim: encrypted slot 0", false, true},
        {"before an agent took the slot", L"--serve --exit-on-request", "agent-sim: exits before answering slot 0",
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        ResetDeRuz();
        m_dir = ScratchDir(L"requester_ended");
        std::wstring copy = m_dir + L"\\t0_r0.doc";
        CRequestArea clsArea;
        CAgentSim clsAgent, clsNext;
        ASSERT_TRUE(clsAgent.Start(c.pszAgent)) << clsAgent.Output();
        ASSERT_TRUE(clsArea.Open());

        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(StartProgram(L"requester.exe", L"1 1 " + Quoted(m_source) + L" " + Quoted(m_dir), NULL, NULL, &pi));
        CHandle hProcess(pi.hProcess), hThread(pi.hThread);
        ASSERT_TRUE(clsAgent.WaitForOutput(c.pszWaitFor, 60000)) << clsAgent.Output();
        ASSERT_TRUE(TerminateProcess(hProcess.Get(), 0xDEAD));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hProcess.Get(), 10000));
        EXPECT_NE(ENC_SLOT_FREE, clsArea.SlotState(0));

        CAgentSim* pServing = &clsAgent;
        if (c.bNextAgent) {
            ASSERT_TRUE(clsAgent.WaitForExit(30000));
            ASSERT_TRUE(clsNext.Start(L"--serve")) << clsNext.Output();
            pServing = &clsNext;
        }
        const std::string freed =
            "agent-sim: frees slot 0: its requester " + std::to_string(pi.dwProcessId) + " has ended";
        EXPECT_TRUE(pServing->WaitForOutput(freed, 5000)) << pServing->Output();
        EXPECT_EQ(ENC_SLOT_FREE, clsArea.SlotState(0));
        EXPECT_EQ(c.bEncrypted ? StandInEncrypted(SOURCE_BYTES) : SOURCE_BYTES, ReadBytes(copy));
        EXPECT_TRUE(pServing->StopByEvent());
    }
}

// A requester that ends between its claim and its fill leaves its slot claimed, the mutex
// abandoned, and in the slot whatever texts were there: those of the request answered
// before, had the agent left them. The stand-in erases them when it frees a slot, and frees
// a claimed slot without a reply event name unanswered. So the earlier copy is not encrypted
// again, and the earlier request's reply event, were a host still waiting on it, is not
// signalled. The requester is played by a thread that claims slot 0 as the library does
// and ends without filling it, which abandons the mutex.
TEST_F(AgentFaultTest, ASlotClaimedAndNeverFilledIsFreedWithoutServingTheRequestBeforeIt)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    CRequestArea clsArea;
    ASSERT_TRUE(clsArea.Open());
    const std::wstring answered = m_dir + L"\\answered.doc";
    ASSERT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), SUB_EncryptFile(m_source.c_str(), answered.c_str()));
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(1u, taken.size()) << clsAgent.Output();
    ASSERT_EQ(0u, taken[0].dwSlot);
    // The library has closed its reply event; made again, it stands for a host that waits.
    CHandle hEarlierReply(CreateEventW(NULL, FALSE, FALSE, Widen(taken[0].reply).c_str()));
    ASSERT_TRUE(hEarlierReply.Holds());

    std::thread([&clsArea] {
        CHandle hMutex(OpenMutexW(SYNCHRONIZE, FALSE, AGENT_REQUEST_MUTEX_NAME));
        if (!hMutex.Holds() || WaitForSingleObject(hMutex.Get(), 30000) != WAIT_OBJECT_0) return;
        *EncSlotDword(clsArea.Get(), ENC_FIELD_SLOT_STATE, 0) = ENC_SLOT_CLAIMED;
    }).join();
    EXPECT_EQ(L'\0', EncSlotText(clsArea.Get(), ENC_FIELD_REPLY_EVENT, 0)[0]) << "the freed slot names nobody";
    EXPECT_EQ(L'\0', EncSlotText(clsArea.Get(), ENC_FIELD_TARGET_PATH, 0)[0]) << "the freed slot names no file";

    ASSERT_TRUE(clsAgent.WaitForOutput(
        "agent-sim: frees slot 0: claimed without a reply event name, its requester ended while filling it", 10000))
        << clsAgent.Output();
    EXPECT_EQ(ENC_SLOT_FREE, clsArea.SlotState(0));
    EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(answered)) << "encrypted once";
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(hEarlierReply.Get(), 0));
    ASSERT_TRUE(clsAgent.StopByEvent());
    EXPECT_EQ(1u, TakenRequests(clsAgent.Output()).size()) << clsAgent.Output();
}

// An encryption that could not write every byte is not answered, and the copy is the plain
// one again, never a cut file that carries the header.
TEST_F(AgentFaultTest, AnEncryptionThatFallsShortIsNotAnsweredAndLeavesThePlainCopy)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --short-write")) << clsAgent.Output();
    std::wstring destination = m_dir + L"\\short.doc";
    EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED),
              SUB_EncryptFile(m_source.c_str(), destination.c_str(), 3000));
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(destination));
    EXPECT_EQ(0, zmrIFF01(destination.c_str()));
    ASSERT_TRUE(clsAgent.WaitForOutput("agent-sim: cannot encrypt " + Narrow(destination) + " (error " +
                                           std::to_string(ERROR_HANDLE_DISK_FULL) + "): leaves slot 0 unanswered",
                                       5000))
        << clsAgent.Output();
    CRequestArea clsArea;
    ASSERT_TRUE(clsArea.Open());
    EXPECT_EQ(ENC_SLOT_FREE, clsArea.SlotState(0));
}

}  // namespace
