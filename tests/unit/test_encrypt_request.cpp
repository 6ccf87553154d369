// The encryption request with the core linked in, where the reply wait is a parameter and
// the system calls can be steered: an agent that never answers, answers late, or ends in
// the middle of a request; an answer that comes before the wait; a reply event that is not
// ours alone, or a descriptor that cannot be built; a destination too long for its slot. What an add-in sees through
// the DLL is in host/test_zmriff02.cpp.
#include "agent/AgentContract.h"
#include "agent/EncRequestArea.h"
#include "agent/EncryptRequest.h"
#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/EventHolder.h"
#include "support/FailingSecurity.h"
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

    // A fresh DE-RUZ folder, a stand-in serving it, and its request area open.
    static void StartServingAgent(CAgentSim* pAgent, CRequestArea* pArea)
    {
        ResetDeRuz();
        ASSERT_TRUE(pAgent->Start(L"--serve")) << pAgent->Output();
        ASSERT_TRUE(pArea->Open());
    }
    // Stops the stand-in and checks that it took no request.
    static void ExpectNothingTaken(CAgentSim* pAgent, const char* pszLabel)
    {
        ASSERT_TRUE(pAgent->StopByEvent()) << pszLabel;
        EXPECT_TRUE(TakenRequests(pAgent->Output()).empty()) << pszLabel << ": " << pAgent->Output();
    }
    IfStatus Encrypt(const std::wstring& destination, DWORD dwWaitMs,
                     CEventSecurity& clsSecurity = ProcessEventSecurity())
    {
        return SUB_EncryptFile(m_source.c_str(), destination.c_str(), dwWaitMs, AGENT_FREE_SLOT_WAIT_MS, clsSecurity);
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

// Counts the library's signals; none may reach the agent for a request that failed.
int g_nSignals = 0;
CImportHook* g_pCountHook = NULL;
BOOL WINAPI CountedSetEvent(HANDLE hEvent)
{
    ++g_nSignals;
    typedef BOOL(WINAPI * PFN_SET_EVENT)(HANDLE);
    return g_pCountHook->Original<PFN_SET_EVENT>()(hEvent);
}

std::wstring ReplyEventName(DWORD dwSlot)
{
    wchar_t szName[REPLY_EVENT_NAME_CCH];
    if (!FormatReplyEventName(GetCurrentProcessId(), GetCurrentThreadId(), FIXED_TICK, dwSlot, szName)) return L"";
    return szName;
}

TEST_F(EncryptRequestTest, AReplyEventThatIsNotOursAloneFreesTheSlotAndTellsTheAgentNothing)
{
    enum Squatter { EVENT_OF_ANOTHER_PROCESS, MUTEX_OF_THE_NAME };
    const struct {
        Squatter nSquatter;
        const char* pszLabel;
    } cases[] = {
        // Another process made the events first: it could answer for a file never encrypted.
        {EVENT_OF_ANOTHER_PROCESS, "events made first by another process"},
        // An object of another kind holds the name, so the creation fails.
        {MUTEX_OF_THE_NAME, "a mutex of that name"},
    };
    const std::vector<std::wstring> names = {ReplyEventName(0), ReplyEventName(1)};
    for (const auto& c : cases) {
        CAgentSim clsAgent;
        CRequestArea clsArea;
        ASSERT_NO_FATAL_FAILURE(StartServingAgent(&clsAgent, &clsArea));

        CEventHolder clsHolder;
        std::vector<CHandle> mutexes;
        DWORD dwCreateError = ERROR_ALREADY_EXISTS;
        if (c.nSquatter == EVENT_OF_ANOTHER_PROCESS) {
            ASSERT_TRUE(clsHolder.Start(names)) << c.pszLabel;
        } else {
            for (const std::wstring& name : names) mutexes.emplace_back(CreateMutexW(NULL, FALSE, name.c_str()));
            SetLastError(0);
            CHandle hProbe(CreateEventW(NULL, FALSE, FALSE, names[0].c_str()));
            dwCreateError = GetLastError();
            ASSERT_FALSE(hProbe.Holds()) << c.pszLabel;
        }

        const std::string before = clsArea.Snapshot();
        std::wstring dst = PathOf(L"squatted.doc");
        IfStatus dwResult;
        g_nSignals = 0;
        {
            CImportHook clsTick("GetTickCount", reinterpret_cast<void*>(FixedTick));
            CImportHook clsSignal("SetEvent", reinterpret_cast<void*>(CountedSetEvent));
            ASSERT_TRUE(clsTick.Installed() && clsSignal.Installed());
            g_pCountHook = &clsSignal;
            dwResult = Encrypt(dst, SHORT_WAIT_MS);
            g_pCountHook = NULL;
        }
        EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), dwResult) << c.pszLabel;
        EXPECT_EQ(0, g_nSignals) << c.pszLabel;
        EXPECT_EQ(ENC_SLOT_FREE, clsArea.SlotState(0)) << c.pszLabel;
        EXPECT_TRUE(clsArea.Snapshot() == before) << c.pszLabel << ": the area changed";
        EXPECT_TRUE(LogHas(ReadLog(), 'E', "SUB_EncryptFile() -> Create Event Error " + std::to_string(dwCreateError)))
            << c.pszLabel;
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst)) << c.pszLabel;  // the plain copy stays

        ExpectNothingTaken(&clsAgent, c.pszLabel);
    }
}

TEST_F(EncryptRequestTest, AReplyDescriptorThatCannotBeBuiltClaimsNoSlotAndTellsTheAgentNothing)
{
    const struct {
        const char* pszRoutine;
        void* pfnHook;
        std::string message;
    } cases[] = {
        {"InitializeSecurityDescriptor", reinterpret_cast<void*>(FailInitializeSecurityDescriptor),
         "SUB_EncryptFile() -> InitializeSecurityDescriptor() fails! GetLastError=" + std::to_string(SECURITY_ERROR)},
        {"SetSecurityDescriptorDacl", reinterpret_cast<void*>(FailSetSecurityDescriptorDacl),
         "SUB_EncryptFile() -> SetSecurityDescriptorDacl() fails! GetLastError=" + std::to_string(SECURITY_ERROR)},
    };
    for (const auto& c : cases) {
        CAgentSim clsAgent;
        CRequestArea clsArea;
        ASSERT_NO_FATAL_FAILURE(StartServingAgent(&clsAgent, &clsArea));
        const std::string before = clsArea.Snapshot();
        std::wstring dst = PathOf(L"nodescriptor.doc");
        CEventSecurity clsUnbuilt;  // the process's own is built already
        IfStatus dwResult;
        {
            CImportHook clsHook(c.pszRoutine, c.pfnHook);
            ASSERT_TRUE(clsHook.Installed()) << c.pszRoutine;
            dwResult = Encrypt(dst, SHORT_WAIT_MS, clsUnbuilt);
        }
        EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), dwResult) << c.pszRoutine;
        EXPECT_TRUE(LogHas(ReadLog(), 'E', c.message)) << c.pszRoutine;
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst)) << c.pszRoutine;
        EXPECT_TRUE(clsArea.Snapshot() == before) << c.pszRoutine << ": the area changed";

        ExpectNothingTaken(&clsAgent, c.pszRoutine);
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

TEST_F(EncryptRequestTest, ADestinationLongerThanItsSlotIsRefusedBeforeTheCopy)
{
    // The "\\?\" form takes any length; its four characters count.
    const struct {
        size_t cchTotal;
        IfStatus dwExpected;
    } cases[] = {
        {ENC_TARGET_PATH_MAX_CHARS, IFERR_SUCCESS},
        {ENC_TARGET_PATH_MAX_CHARS + 1, IFERR_INVALID_PARAM},
        {600, IFERR_INVALID_PARAM},
    };
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    std::vector<std::wstring> placed;
    for (const auto& c : cases) {
        std::wstring folder = m_dir + L"\\" + std::to_wstring(c.cchTotal);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
        std::wstring dst = Literal(RepeatedPath(folder, c.cchTotal - 4, L".doc"));
        ASSERT_EQ(c.cchTotal, dst.size());
        EXPECT_EQ(c.dwExpected, Encrypt(dst, 60000)) << c.cchTotal;
        if (c.dwExpected == IFERR_SUCCESS) {
            EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst)) << c.cchTotal;
            placed.push_back(dst);
        } else {
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dst.c_str())) << c.cchTotal << ": copied";
        }
    }

    // The agent saw the one request that fits, whole.
    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(placed.size(), taken.size()) << clsAgent.Output();
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(Narrow(placed[i]), taken[i].target);
}

}  // namespace
