// The encryption request with the core linked in, where the reply wait is a parameter and
// the system calls can be steered: an agent that never answers, answers late, or ends in
// the middle of a request; an answer that comes before the wait; a reply event that is not
// ours alone, or a descriptor that cannot be built; the agent still holding the previous
// reply event; a host in an app container; a destination too long for its slot; the rights
// of the opens; a request mutex held by another process; a full area. What an
// add-in sees through the DLL is in host/test_zmriff02.cpp; the paths of a request are in
// unit/test_encrypt_paths.cpp.
#include "agent/AgentContract.h"
#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "agent/EncryptRequest.h"
#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/AppContainerToken.h"
#include "support/EventHolder.h"
#include "support/FailingSecurity.h"
#include "support/HandleAccess.h"
#include "support/HandleProbe.h"
#include "support/ImportHook.h"
#include "support/MutexProbe.h"
#include "support/ObjectSecurity.h"
#include "support/RequestChannel.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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
           CHandle(OpenEncAreaMapping(FILE_MAP_READ)).Holds();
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
    ExpectOnlyTheEventGrants(hReplyEvent.Get());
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

// The name of this thread's reply event for the slot, at the fixed tick moved on by dwTry.
std::wstring ReplyEventName(DWORD dwSlot, DWORD dwTry = 0)
{
    wchar_t szName[REPLY_EVENT_NAME_CCH];
    if (!FormatReplyEventName(GetCurrentProcessId(), GetCurrentThreadId(), FIXED_TICK + dwTry, dwSlot, szName))
        return L"";
    return szName;
}

TEST_F(EncryptRequestTest, AReplyEventThatIsNotOursAloneFreesTheSlotAndTellsTheAgentNothing)
{
    enum Squatter { EVENT_OF_ANOTHER_PROCESS, MUTEX_OF_THE_NAME };
    const struct {
        Squatter nSquatter;
        const char* pszLabel;
    } cases[] = {
        // Another process made the events of every name the request may take first: it
        // could answer for a file never encrypted.
        {EVENT_OF_ANOTHER_PROCESS, "events made first by another process"},
        // An object of another kind holds the first name, so the creation fails, and the
        // request does not try its way round it.
        {MUTEX_OF_THE_NAME, "a mutex of that name"},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> names;
        const DWORD dwTries = c.nSquatter == EVENT_OF_ANOTHER_PROCESS ? REPLY_EVENT_NAME_TRIES : 1;
        for (DWORD dwSlot = 0; dwSlot < 2; ++dwSlot) {
            for (DWORD dwTry = 0; dwTry < dwTries; ++dwTry) names.push_back(ReplyEventName(dwSlot, dwTry));
        }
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

// A request as the agent read it from its slot.
struct SAnswered {
    std::wstring target;
    std::wstring reply;
};

// The agent's three objects made by the test itself, with nClaimed slots claimed from the
// first on, so that the test can play the agent: free a slot and answer the request in it.
class CPlayedAgent {
public:
    bool Create(DWORD nClaimed)
    {
        m_hEvent.Reset(CreateEventW(NULL, FALSE, FALSE, AGENT_REQUEST_EVENT_NAME));
        m_hMutex.Reset(CreateMutexW(NULL, FALSE, AGENT_REQUEST_MUTEX_NAME));
        if (!m_hEvent.Holds() || !m_hMutex.Holds() || m_clsView.Create(NULL) != CEncAreaView::AREA_MAPPED) return false;
        for (DWORD dwSlot = 0; dwSlot < nClaimed; ++dwSlot)
            *EncSlotDword(m_clsView.Get(), ENC_FIELD_SLOT_STATE, dwSlot) = ENC_SLOT_CLAIMED;
        return true;
    }
    std::string Snapshot() const { return std::string(static_cast<const char*>(m_clsView.Get()), ENC_AREA_BYTES); }
    // Frees the slot under the mutex, as the agent does once it has taken the request.
    void Free(DWORD dwSlot)
    {
        WaitForSingleObject(m_hMutex.Get(), INFINITE);
        *EncSlotDword(m_clsView.Get(), ENC_FIELD_SLOT_STATE, dwSlot) = ENC_SLOT_FREE;
        ReleaseMutex(m_hMutex.Get());
    }
    // Waits for the request event, frees the slot and signals the reply event named in it,
    // whose handle it keeps, as an agent that has not closed it yet; the slot's target path
    // and reply event name, empty when there was no request or no reply event.
    SAnswered Answer(DWORD dwSlot, DWORD dwTimeoutMs)
    {
        if (WaitForSingleObject(m_hEvent.Get(), dwTimeoutMs) != WAIT_OBJECT_0) return SAnswered();
        SAnswered stAnswered = {EncSlotText(m_clsView.Get(), ENC_FIELD_TARGET_PATH, dwSlot),
                                EncSlotText(m_clsView.Get(), ENC_FIELD_REPLY_EVENT, dwSlot)};
        Free(dwSlot);
        CHandle hReply(OpenEventW(EVENT_MODIFY_STATE, FALSE, stAnswered.reply.c_str()));
        if (!hReply.Holds() || !SetEvent(hReply.Get())) return SAnswered();
        m_held.push_back(std::move(hReply));
        return stAnswered;
    }
    bool Signalled() const { return WaitForSingleObject(m_hEvent.Get(), 0) == WAIT_OBJECT_0; }

private:
    CHandle m_hEvent, m_hMutex;
    CEncAreaView m_clsView;
    std::vector<CHandle> m_held;
};

TEST_F(EncryptRequestTest, TheAgentStillHoldingThePreviousReplyEventDoesNotRefuseTheNextRequest)
{
    // Back-to-back requests of one thread in one tick get the same slot and would get the
    // same name, while the agent still holds the first event: the second takes the next tick.
    const int REQUESTS = 3;
    ResetDeRuz();
    InstallAgentFiles();
    CPlayedAgent clsAgent;
    ASSERT_TRUE(clsAgent.Create(0));
    std::vector<SAnswered> answered(REQUESTS);
    std::thread agent([&] {
        for (SAnswered& stAnswered : answered) stAnswered = clsAgent.Answer(0, 30000);
    });
    std::vector<std::wstring> destinations;
    std::vector<IfStatus> results;
    {
        CImportHook clsTick("GetTickCount", reinterpret_cast<void*>(FixedTick));
        ASSERT_TRUE(clsTick.Installed());
        for (int i = 0; i < REQUESTS; ++i) {
            destinations.push_back(PathOf(L"tick" + std::to_wstring(i) + L".doc"));
            results.push_back(SUB_EncryptFile(m_source.c_str(), destinations.back().c_str(), 30000));
        }
    }
    agent.join();
    for (int i = 0; i < REQUESTS; ++i) {
        EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), results[i]) << i;
        EXPECT_EQ(destinations[i], answered[i].target) << i;
        EXPECT_EQ(ReplyEventName(0, i), answered[i].reply) << i;
    }
    for (const LogLine& line : ReadLog()) EXPECT_NE('E', line.chLevel) << line.message;
}

// Slot 0 as the reply event's creation finds it, between the claim and the fill: what a
// host killed there leaves to the agent. The creation then fails, as it may.
CRequestArea* g_pClaimArea = NULL;
DWORD g_dwStateAtCreate = 0xFFFFFFFF;
std::wstring g_replyAtCreate = L"(not called)";
HANDLE WINAPI RecordSlotAndFailCreateEvent(SECURITY_ATTRIBUTES*, BOOL, BOOL, const wchar_t*)
{
    if (g_replyAtCreate == L"(not called)") {
        g_dwStateAtCreate = *EncSlotDword(g_pClaimArea->Get(), ENC_FIELD_SLOT_STATE, 0);
        const wchar_t* pszReply = EncSlotText(g_pClaimArea->Get(), ENC_FIELD_REPLY_EVENT, 0);
        g_replyAtCreate.assign(pszReply, wcsnlen(pszReply, ENC_FIELD_REPLY_EVENT.cElements));
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

TEST_F(EncryptRequestTest, AClaimedSlotNamesNoEarlierRequestBeforeItIsFilled)
{
    // An agent that frees a slot without erasing its texts leaves the previous request's
    // reply event name there. The claim erases it before the slot is claimed, so a host
    // that ends before its fill leaves a slot that an agent refuses, whatever agent it is.
    ResetDeRuz();
    InstallAgentFiles();
    CPlayedAgent clsAgent;
    ASSERT_TRUE(clsAgent.Create(0));
    SAnswered stEarlier;
    std::thread agent([&] { stEarlier = clsAgent.Answer(0, 30000); });
    const std::wstring earlier = PathOf(L"earlier.doc");
    EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), SUB_EncryptFile(m_source.c_str(), earlier.c_str(), 30000));
    agent.join();
    ASSERT_EQ(earlier, stEarlier.target);
    ASSERT_FALSE(stEarlier.reply.empty());

    CRequestArea clsArea;
    ASSERT_TRUE(clsArea.Open());
    ASSERT_EQ(stEarlier.reply, std::wstring(EncSlotText(clsArea.Get(), ENC_FIELD_REPLY_EVENT, 0)))
        << "the played agent leaves the texts";
    g_pClaimArea = &clsArea;
    g_replyAtCreate = L"(not called)";
    IfStatus dwResult;
    {
        CImportHook clsHook("CreateEventW", reinterpret_cast<void*>(RecordSlotAndFailCreateEvent));
        ASSERT_TRUE(clsHook.Installed());
        dwResult = Encrypt(PathOf(L"unfilled.doc"), SHORT_WAIT_MS);
    }
    g_pClaimArea = NULL;
    EXPECT_EQ(static_cast<IfStatus>(IFERR_ENCRYPT_FAILED), dwResult);
    EXPECT_EQ(ENC_SLOT_CLAIMED, g_dwStateAtCreate);
    EXPECT_EQ(L"", g_replyAtCreate) << "the claimed slot still names the earlier request";
    // The claim undone: free, and still naming nobody.
    EXPECT_EQ(ENC_SLOT_FREE, clsArea.SlotState(0));
    EXPECT_EQ(L'\0', EncSlotText(clsArea.Get(), ENC_FIELD_REPLY_EVENT, 0)[0]);
    EXPECT_TRUE(
        LogHas(ReadLog(), 'E', "SUB_EncryptFile() -> Create Event Error " + std::to_string(ERROR_ACCESS_DENIED)));
    EXPECT_FALSE(clsAgent.Signalled()) << "the agent was told of the unfilled request";
}

TEST_F(EncryptRequestTest, AHostInAnAppContainerIsRefusedBeforeTheCopyWithOneRecord)
{
    const struct {
        AppContainerAnswer nAnswer;
        IfStatus dwExpected;
        const char* pszLabel;
    } cases[] = {
        {APP_CONTAINER_YES, IFERR_FAILED, "an app container"},
        {APP_CONTAINER_NO, IFERR_SUCCESS, "no app container"},
        {APP_CONTAINER_REFUSED, IFERR_SUCCESS, "a system without app containers"},
    };
    for (const auto& c : cases) {
        CAgentSim clsAgent;
        CRequestArea clsArea;
        ASSERT_NO_FATAL_FAILURE(StartServingAgent(&clsAgent, &clsArea));
        const std::string before = clsArea.Snapshot();
        std::wstring dst = PathOf(L"container.doc");
        DeleteFileW(dst.c_str());
        CEventSecurity clsUnbuilt;  // so that its token read goes through the hook too
        IfStatus dwResult;
        {
            CAppContainerToken clsToken(c.nAnswer);
            ASSERT_TRUE(clsToken.Installed()) << c.pszLabel;
            dwResult = Encrypt(dst, 60000, clsUnbuilt);
            EXPECT_EQ(1, clsToken.Queries()) << c.pszLabel;
        }
        EXPECT_EQ(c.dwExpected, dwResult) << c.pszLabel;
        // The descriptor was built with the user that the token gave through the hook.
        if (c.dwExpected == IFERR_SUCCESS) {
            CHandle hEvent(CreateEventW(clsUnbuilt.GetAttributes(), FALSE, FALSE, NULL));
            ASSERT_TRUE(hEvent.Holds()) << c.pszLabel;
            ExpectOnlyTheEventGrants(hEvent.Get());
        }
        if (c.dwExpected == IFERR_SUCCESS) {
            EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst)) << c.pszLabel;
            ASSERT_TRUE(clsAgent.StopByEvent()) << c.pszLabel;
            EXPECT_EQ(1u, TakenRequests(clsAgent.Output()).size()) << c.pszLabel << ": " << clsAgent.Output();
            continue;
        }
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dst.c_str())) << c.pszLabel << ": copied";
        EXPECT_TRUE(clsArea.Snapshot() == before) << c.pszLabel << ": the area changed";
        std::vector<LogLine> lines = ReadLog();
        ASSERT_EQ(1u, lines.size()) << c.pszLabel;
        EXPECT_EQ('E', lines[0].chLevel) << c.pszLabel;
        EXPECT_EQ("SUB_EncryptFile() -> the host runs in an app container, which the agent cannot serve",
                  lines[0].message)
            << c.pszLabel;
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

// The rights of every open of a named object, as asked and as the kernel granted them.
struct SOpened {
    std::wstring name;
    DWORD dwAsked;
    ACCESS_MASK dwGranted;
};
std::vector<SOpened> g_opened;
CImportHook* g_pOpenEventHook = NULL;
CImportHook* g_pOpenMutexHook = NULL;
CImportHook* g_pOpenMappingHook = NULL;
typedef HANDLE(WINAPI* PFN_OPEN_NAMED)(DWORD, BOOL, const wchar_t*);

HANDLE RecordOpen(CImportHook* pHook, DWORD dwAccess, BOOL bInherit, const wchar_t* pszName)
{
    HANDLE hObject = pHook->Original<PFN_OPEN_NAMED>()(dwAccess, bInherit, pszName);
    DWORD dwError = GetLastError();
    ACCESS_MASK dwGranted = 0;
    if (hObject != NULL && GrantedAccessOf(hObject, &dwGranted)) g_opened.push_back({pszName, dwAccess, dwGranted});
    SetLastError(dwError);
    return hObject;
}
HANDLE WINAPI RecordedOpenEvent(DWORD dwAccess, BOOL bInherit, const wchar_t* pszName)
{
    return RecordOpen(g_pOpenEventHook, dwAccess, bInherit, pszName);
}
HANDLE WINAPI RecordedOpenMutex(DWORD dwAccess, BOOL bInherit, const wchar_t* pszName)
{
    return RecordOpen(g_pOpenMutexHook, dwAccess, bInherit, pszName);
}
HANDLE WINAPI RecordedOpenMapping(DWORD dwAccess, BOOL bInherit, const wchar_t* pszName)
{
    return RecordOpen(g_pOpenMappingHook, dwAccess, bInherit, pszName);
}

TEST_F(EncryptRequestTest, TheAgentsObjectsAreOpenedWithTheRightsTheRequestUsesAndNoMore)
{
    // Signal the event; wait for and release the mutex; read and write the area. Nothing
    // that would let a user change an object's access list, take it over or delete it.
    const struct {
        const wchar_t* pszName;
        ACCESS_MASK dwRights;
    } expected[] = {
        {AGENT_REQUEST_EVENT_NAME, 0x00100002},  // SYNCHRONIZE | EVENT_MODIFY_STATE
        {AGENT_REQUEST_MUTEX_NAME, 0x00100000},  // SYNCHRONIZE
        {AGENT_REQUEST_AREA_NAME, 0x00000006},   // FILE_MAP_READ | FILE_MAP_WRITE
    };
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    std::wstring dst = PathOf(L"rights.doc");
    IfStatus dwResult;
    g_opened.clear();
    {
        CImportHook clsEvent("OpenEventW", reinterpret_cast<void*>(RecordedOpenEvent));
        CImportHook clsMutex("OpenMutexW", reinterpret_cast<void*>(RecordedOpenMutex));
        CImportHook clsMapping("OpenFileMappingW", reinterpret_cast<void*>(RecordedOpenMapping));
        ASSERT_TRUE(clsEvent.Installed() && clsMutex.Installed() && clsMapping.Installed());
        g_pOpenEventHook = &clsEvent;
        g_pOpenMutexHook = &clsMutex;
        g_pOpenMappingHook = &clsMapping;
        dwResult = Encrypt(dst, 60000);
        g_pOpenEventHook = g_pOpenMutexHook = g_pOpenMappingHook = NULL;
    }
    // The handles with these rights were enough for the whole request.
    EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), dwResult);
    EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst));
    for (const auto& e : expected) {
        size_t nOpens = 0;
        for (const SOpened& opened : g_opened) {
            if (opened.name != e.pszName) continue;
            ++nOpens;
            EXPECT_EQ(e.dwRights, opened.dwAsked) << Narrow(e.pszName);
            EXPECT_EQ(e.dwRights, opened.dwGranted) << Narrow(e.pszName);
        }
        EXPECT_EQ(1u, nOpens) << Narrow(e.pszName);
    }
}

TEST_F(EncryptRequestTest, TheWaitForTheRequestMutexEndsWithTheBound)
{
    // A holder that gives the mutex back within the bound changes nothing; one that holds
    // it longer ends the request at the bound, with nothing placed, and the next request
    // is served once it lets go. The bound is the one for a place in the area, however long
    // the caller would wait for the answer.
    const struct {
        DWORD dwHoldMs;
        DWORD dwBoundMs;
        IfStatus dwExpected;
    } cases[] = {
        {4000, 1000, IFERR_ENCRYPT_FAILED},
        {1000, 20000, IFERR_SUCCESS},
    };
    const DWORD MARGIN_MS = 3000;
    for (const auto& c : cases) {
        const std::string label = "held " + std::to_string(c.dwHoldMs) + " ms, bound " + std::to_string(c.dwBoundMs);
        CAgentSim clsAgent;
        CRequestArea clsArea;
        ASSERT_NO_FATAL_FAILURE(StartServingAgent(&clsAgent, &clsArea));
        const std::string before = clsArea.Snapshot();
        CMutexHolder clsHolder;
        ASSERT_TRUE(clsHolder.Start(AGENT_REQUEST_MUTEX_NAME, c.dwHoldMs)) << label;

        std::wstring dst = PathOf(L"held.doc");
        DWORD dwStart = GetTickCount();
        IfStatus dwResult = SUB_EncryptFile(m_source.c_str(), dst.c_str(), 60000, c.dwBoundMs);
        DWORD dwElapsed = GetTickCount() - dwStart;
        EXPECT_EQ(c.dwExpected, dwResult) << label;
        if (c.dwExpected == IFERR_SUCCESS) {
            EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst)) << label;
            EXPECT_LT(dwElapsed, c.dwHoldMs + MARGIN_MS) << label;
            ASSERT_TRUE(clsHolder.WaitForRelease(30000)) << label;
            ASSERT_TRUE(clsAgent.StopByEvent()) << label;
            EXPECT_EQ(1u, TakenRequests(clsAgent.Output()).size()) << label << ": " << clsAgent.Output();
            continue;
        }
        // The tick count moves in steps of up to 16 ms.
        EXPECT_GE(dwElapsed + 20, c.dwBoundMs) << label;
        EXPECT_LT(dwElapsed, c.dwBoundMs + MARGIN_MS) << label;
        EXPECT_TRUE(clsArea.Snapshot() == before) << label << ": the area changed";
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst)) << label << ": the plain copy stays";
        EXPECT_TRUE(LogHas(ReadLog(), 'E',
                           "SUB_EncryptFile() -> Mutex Wait Timeout " + std::to_string(c.dwBoundMs) +
                               " ms : " + Narrow(AGENT_REQUEST_MUTEX_NAME)))
            << label;

        ASSERT_TRUE(clsHolder.WaitForRelease(30000)) << label;
        std::wstring next = PathOf(L"next.doc");
        EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), Encrypt(next, 60000)) << label;
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(next)) << label;
        ASSERT_TRUE(clsAgent.StopByEvent()) << label;
        std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
        ASSERT_EQ(1u, taken.size()) << label << ": " << clsAgent.Output();
        EXPECT_EQ(Narrow(next), taken[0].target) << label;
    }
}

TEST_F(EncryptRequestTest, AFullAreaIsWaitedForWithinTheBoundWithoutTouchingIt)
{
    const DWORD NEVER = 0xFFFFFFFF;
    const DWORD MARGIN_MS = 3000;
    const struct {
        DWORD dwFreeAfterMs;  // when the test frees slot FREED, as the agent would
        DWORD dwBoundMs;
        IfStatus dwExpected;
    } cases[] = {
        {2000, AGENT_FREE_SLOT_WAIT_MS, IFERR_SUCCESS},
        {NEVER, 1000, IFERR_ENCRYPT_FAILED},
    };
    const DWORD FREED = 17;
    for (const auto& c : cases) {
        const std::string label = "bound " + std::to_string(c.dwBoundMs);
        ResetDeRuz();
        InstallAgentFiles();
        CPlayedAgent clsArea;
        ASSERT_TRUE(clsArea.Create(ENC_SLOT_COUNT)) << label;
        const std::string before = clsArea.Snapshot();
        std::wstring dst = PathOf(L"waited.doc");

        bool bUntouchedWhileWaiting = false;
        std::wstring answered;
        std::thread agent;
        if (c.dwFreeAfterMs != NEVER) {
            agent = std::thread([&] {
                Sleep(c.dwFreeAfterMs);
                bUntouchedWhileWaiting = clsArea.Snapshot() == before && !clsArea.Signalled();
                clsArea.Free(FREED);
                answered = clsArea.Answer(FREED, 30000).target;
            });
        }
        DWORD dwStart = GetTickCount();
        IfStatus dwResult = SUB_EncryptFile(m_source.c_str(), dst.c_str(), 60000, c.dwBoundMs);
        DWORD dwElapsed = GetTickCount() - dwStart;
        if (agent.joinable()) agent.join();

        EXPECT_EQ(c.dwExpected, dwResult) << label;
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst)) << label << ": the copy, which nobody encrypted";
        if (c.dwExpected == IFERR_SUCCESS) {
            EXPECT_TRUE(bUntouchedWhileWaiting) << label;
            EXPECT_EQ(dst, answered) << label << ": the request went into the freed slot";
            EXPECT_GE(dwElapsed + 20, c.dwFreeAfterMs) << label;
            EXPECT_LT(dwElapsed, c.dwFreeAfterMs + MARGIN_MS) << label;
            continue;
        }
        EXPECT_GE(dwElapsed + 20, c.dwBoundMs) << label;
        EXPECT_LT(dwElapsed, c.dwBoundMs + MARGIN_MS) << label;
        EXPECT_TRUE(clsArea.Snapshot() == before) << label << ": the area changed";
        EXPECT_FALSE(clsArea.Signalled()) << label << ": the agent was told";
    }
}

}  // namespace
