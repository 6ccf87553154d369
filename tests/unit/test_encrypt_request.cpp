// The encryption request with the core linked in, where the reply wait is a parameter and
// the system calls can be steered: an agent that never answers, answers late, or ends in
// the middle of a request; an answer that comes before the wait; failures after the slot
// is claimed; a destination too long for its slot. What an add-in sees through the DLL is
// in host/test_zmriff02.cpp.
#include "agent/AgentContract.h"
#include "agent/EncRequestArea.h"
#include "agent/EncryptRequest.h"
#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/HandleProbe.h"
#include "support/ImportHook.h"
#include "support/ObjectSecurity.h"
#include "support/RequestChannel.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

const std::string SOURCE_BYTES = "Minutes of the meeting, long enough for the header check to read 43 bytes.\r\n";

// Short enough for a test, long enough for a stand-in that does answer.
const DWORD SHORT_WAIT_MS = 300;

bool Has(const std::string& output, const std::string& text)
{
    return output.find(text) != std::string::npos;
}

bool ObjectsOfTheChannelExist()
{
    return CHandle(OpenEventW(SYNCHRONIZE, FALSE, AGENT_REQUEST_EVENT_NAME)).Holds() ||
           CHandle(OpenMutexW(SYNCHRONIZE, FALSE, AGENT_REQUEST_MUTEX_NAME)).Holds() ||
           CHandle(OpenFileMappingW(FILE_MAP_READ, FALSE, AGENT_REQUEST_AREA_NAME)).Holds();
}

class EncryptRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AttachLibraryOnce();  // the host's name, which goes into the slot
        ResetDeRuz();
        m_dir = ScratchDir(L"encrypt_request");
        m_source = PathOf(L"minutes.doc");
        WriteBytes(m_source, SOURCE_BYTES);
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring PathOf(const std::wstring& name) const { return m_dir + L"\\" + name; }
    IfStatus Encrypt(const std::wstring& destination, DWORD dwWaitMs)
    {
        return SUB_EncryptFile(m_source.c_str(), destination.c_str(), dwWaitMs);
    }

    std::wstring m_dir;
    std::wstring m_source;
};

TEST(FormatReplyEventName, SignedDecimalsOfTheIdsTheTickAndTheSlot)
{
    struct Case {
        DWORD dwProcessId, dwThreadId, dwTick, dwSlot;
        const wchar_t* pszName;
    } cases[] = {
        {1234, 56, 789, 0, L"ZMRFA.ENC_1234_56_789_0"},
        {1234, 56, 0x7FFFFFFF, 49, L"ZMRFA.ENC_1234_56_2147483647_49"},
        {1234, 56, 0x80000000, 49, L"ZMRFA.ENC_1234_56_-2147483648_49"},
        {0xFFFFFFFF, 0, 0xFFFFFFFE, 7, L"ZMRFA.ENC_-1_0_-2_7"},
        // The longest a name can be: 48 characters.
        {0x80000000, 0x80000000, 0x80000000, 49, L"ZMRFA.ENC_-2147483648_-2147483648_-2147483648_49"},
    };
    for (const Case& c : cases) {
        wchar_t szName[REPLY_EVENT_NAME_CCH];
        wmemset(szName, L'#', REPLY_EVENT_NAME_CCH);
        EXPECT_TRUE(FormatReplyEventName(c.dwProcessId, c.dwThreadId, c.dwTick, c.dwSlot, szName)) << c.pszName;
        EXPECT_STREQ(c.pszName, szName);
    }
    EXPECT_EQ(48u, wcslen(cases[4].pszName));
}

TEST_F(EncryptRequestTest, NoAnswerEndsAtTheWaitAndLeavesThePlainCopy)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --no-answer")) << clsAgent.Output();
    std::wstring dst = PathOf(L"unanswered.doc");
    EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), Encrypt(dst, SHORT_WAIT_MS));
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst));
    EXPECT_TRUE(LogHas(ReadLog(), 'E', "SUB_EncryptFile() -> Encrypt Error !!!!! " + Narrow(dst)));

    ASSERT_TRUE(clsAgent.StopByEvent());
    EXPECT_TRUE(Has(clsAgent.Output(), "agent-sim: leaves slot 0 unanswered (--no-answer)")) << clsAgent.Output();
}

TEST_F(EncryptRequestTest, AnAnswerCountsWhileTheWaitLastsAndNotAfter)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --answer-delay 1000")) << clsAgent.Output();
    // The answer comes a second after the agent took the request, long after this wait.
    std::wstring late = PathOf(L"late.doc");
    EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), Encrypt(late, 100));
    EXPECT_TRUE(LogHas(ReadLog(), 'E', "SUB_EncryptFile() -> Encrypt Error !!!!! " + Narrow(late)));

    std::wstring dst = PathOf(L"delayed.doc");
    EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), Encrypt(dst, 60000));
    EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst));
}

// The answer is made to come first: once the library has told the agent, the hook on its
// signal waits for the agent's answer and puts it back, before the library goes on to its
// wait, which then lasts no time at all.
bool g_bAnsweredBeforeTheWait = false;
CImportHook* g_pSignalHook = NULL;
const CRequestArea* g_pArea = NULL;

BOOL WINAPI SignalThenAwaitTheAnswer(HANDLE hRequestEvent)
{
    typedef BOOL(WINAPI * PFN_SET_EVENT)(HANDLE);
    PFN_SET_EVENT pfnSetEvent = g_pSignalHook->Original<PFN_SET_EVENT>();
    BOOL bSignalled = pfnSetEvent(hRequestEvent);
    const wchar_t* pszReplyEvent = EncSlotText(g_pArea->Get(), ENC_FIELD_REPLY_EVENT, 0);
    CHandle hReplyEvent(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL, FALSE, pszReplyEvent));
    EXPECT_TRUE(hReplyEvent.Holds()) << "the reply event exists before the agent is told";
    if (!hReplyEvent.Holds()) return bSignalled;
    // Only other users' processes are kept out of it, not the agent.
    ExpectOnlyTheFourGrants(hReplyEvent.Get());
    g_bAnsweredBeforeTheWait =
        WaitForSingleObject(hReplyEvent.Get(), 30000) == WAIT_OBJECT_0 && pfnSetEvent(hReplyEvent.Get());
    return bSignalled;
}

TEST_F(EncryptRequestTest, AnAnswerBeforeTheWaitBeginsCounts)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    CRequestArea clsArea;
    ASSERT_TRUE(clsArea.Open());
    std::wstring dst = PathOf(L"early.doc");
    IfStatus dwResult;
    {
        CImportHook clsHook("SetEvent", reinterpret_cast<void*>(SignalThenAwaitTheAnswer));
        ASSERT_TRUE(clsHook.Installed());
        g_pSignalHook = &clsHook;
        g_pArea = &clsArea;
        dwResult = Encrypt(dst, 0);
        g_pSignalHook = NULL;
        g_pArea = NULL;
    }
    EXPECT_TRUE(g_bAnsweredBeforeTheWait);
    EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), dwResult);
    EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst));
}

// The tick of the reply event's name, fixed so that a test can take the name first.
const DWORD FIXED_TICK = 0x80000001;
DWORD WINAPI FixedTick()
{
    return FIXED_TICK;
}

TEST_F(EncryptRequestTest, AReplyEventThatCannotBeCreatedIsReportedAfterTheAgentWasTold)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    wchar_t szName[REPLY_EVENT_NAME_CCH];
    ASSERT_TRUE(FormatReplyEventName(GetCurrentProcessId(), GetCurrentThreadId(), FIXED_TICK, 0, szName));
    // An object of another kind holds the name, so the event cannot be created.
    CHandle hSquatter(CreateMutexW(NULL, FALSE, szName));
    ASSERT_TRUE(hSquatter.Holds());
    SetLastError(0);
    CreateEventW(NULL, FALSE, FALSE, szName);
    DWORD dwCreateError = GetLastError();

    std::wstring dst = PathOf(L"noreply.doc");
    IfStatus dwResult;
    {
        CImportHook clsHook("GetTickCount", reinterpret_cast<void*>(FixedTick));
        ASSERT_TRUE(clsHook.Installed());
        dwResult = Encrypt(dst, SHORT_WAIT_MS);
    }
    EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), dwResult);
    EXPECT_TRUE(LogHas(ReadLog(), 'E', "SUB_EncryptFile() -> Create Event Error " + std::to_string(dwCreateError)));

    // The request event was signalled all the same: the agent took the slot.
    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(1u, taken.size()) << clsAgent.Output();
    EXPECT_EQ(Narrow(szName), taken[0].reply);
    EXPECT_EQ(Narrow(dst), taken[0].target);
}

// A security routine that fails with a known error.
const DWORD SECURITY_ERROR = ERROR_NOT_ENOUGH_QUOTA;
BOOL WINAPI FailInitialize(PSECURITY_DESCRIPTOR, DWORD)
{
    SetLastError(SECURITY_ERROR);
    return FALSE;
}
BOOL WINAPI FailSetDacl(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL)
{
    SetLastError(SECURITY_ERROR);
    return FALSE;
}

TEST_F(EncryptRequestTest, AReplyDescriptorThatCannotBeBuiltKeepsTheSlotAndTellsTheAgentNothing)
{
    const struct {
        const char* pszRoutine;
        void* pfnHook;
        std::string message;
    } cases[] = {
        {"InitializeSecurityDescriptor", reinterpret_cast<void*>(FailInitialize),
         "SUB_EncryptFile() -> InitializeSecurityDescriptor() fails! GetLastError=" + std::to_string(SECURITY_ERROR)},
        {"SetSecurityDescriptorDacl", reinterpret_cast<void*>(FailSetDacl),
         "SUB_EncryptFile() -> SetSecurityDescriptorDacl() fails! GetLastError=" + std::to_string(SECURITY_ERROR)},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
        CRequestArea clsArea;
        ASSERT_TRUE(clsArea.Open());
        std::wstring dst = PathOf(L"nodescriptor.doc");
        IfStatus dwResult;
        {
            CImportHook clsHook(c.pszRoutine, c.pfnHook);
            ASSERT_TRUE(clsHook.Installed()) << c.pszRoutine;
            dwResult = Encrypt(dst, SHORT_WAIT_MS);
        }
        EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), dwResult) << c.pszRoutine;
        EXPECT_TRUE(LogHas(ReadLog(), 'E', c.message)) << c.pszRoutine;
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst)) << c.pszRoutine;
        EXPECT_EQ(ENC_SLOT_CLAIMED, clsArea.SlotState(0)) << c.pszRoutine;

        ASSERT_TRUE(clsAgent.StopByEvent());
        EXPECT_TRUE(TakenRequests(clsAgent.Output()).empty()) << c.pszRoutine << ": " << clsAgent.Output();
    }
}

TEST_F(EncryptRequestTest, AnAgentThatEndsInTheMiddleOfARequestLeavesNoHandleBehind)
{
    {
        // Whatever the system opens once per process, on a first request, is opened now.
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
        ASSERT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), Encrypt(PathOf(L"first.doc"), 60000));
    }
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --exit-on-request")) << clsAgent.Output();
    std::wstring dst = PathOf(L"orphan.doc");
    std::vector<HANDLE> before = OpenHandleValues();
    EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), Encrypt(dst, SHORT_WAIT_MS));
    std::vector<HANDLE> after = OpenHandleValues();
    EXPECT_EQ(before, after);
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst));

    ASSERT_TRUE(clsAgent.WaitForExit(30000));
    std::string output = clsAgent.Output();
    EXPECT_TRUE(Has(output, "agent-sim: exits before answering slot 0")) << output;
    std::vector<TakenRequest> taken = TakenRequests(output);
    ASSERT_EQ(1u, taken.size()) << output;
    // Kernel objects end with their last handle: this process holds none of the four.
    EXPECT_FALSE(ObjectsOfTheChannelExist());
    EXPECT_FALSE(CHandle(OpenEventW(SYNCHRONIZE, FALSE, Widen(taken[0].reply).c_str())).Holds());
}

TEST_F(EncryptRequestTest, ADestinationTooLongForItsSlotReachesTheAgentCutTo518Characters)
{
    std::wstring dst = Literal(RepeatedPath(m_dir, 596, L".doc"));
    ASSERT_EQ(600u, dst.size());
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    // The cut path names no file, so the agent has nothing to encrypt and does not answer.
    EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), Encrypt(dst, SHORT_WAIT_MS));
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst));

    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(1u, taken.size()) << clsAgent.Output();
    EXPECT_EQ(Narrow(dst.substr(0, ENC_TARGET_PATH_MAX_CHARS)), taken[0].target);
}

}  // namespace
