// zmrIFF02 through the built DLL, against the agent stand-in as a separate process: every
// status code and what it leaves behind, the slot as the agent reads it, all slots taken,
// many host processes at once, an agent that dies holding the request mutex, and a host in
// an app container. The failures that need a short reply wait are in
// unit/test_encrypt_request.cpp.
#include "agent/AgentContract.h"
#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/AppContainerToken.h"
#include "support/RequestChannel.h"
#include "support/Requesters.h"
#include "support/SessionDrives.h"
#include "support/TestEnv.h"
#include "support/WineDrive.h"
#include "support/ZedDll.h"

#include "AgentSimNames.h"

#include <gtest/gtest.h>

#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zedtest;

namespace {

// Each call starts with this value in the status, so a call that returns without writing one gives
// a result that matches no expected code.
const DWORD UNTOUCHED = 0xDEADBEEF;
// The length matters when the first test of the library is run on this text: it is large enough to
// carry a header, so a 0 comes from the bytes and not from the size.
const std::string SOURCE_BYTES = "Quarterly figures of the attachment, well over the 43 bytes of a header check.\r\n";

// A folder counts as existing too, since GetFileAttributesW answers for both.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool Has(const std::string& output, const std::string& text)
{
    return output.find(text) != std::string::npos;
}

// A line counts unless its level is 'I', so a level that no test names would be counted as well.
size_t CountErrorsAndAlerts(const std::vector<LogLine>& lines)
{
    return std::count_if(lines.begin(), lines.end(), [](const LogLine& line) { return line.chLevel != 'I'; });
}

// Counts occurrences that do not overlap, as the search goes on behind each hit: "aa" is found
// twice in "aaaa". The part must not be empty, or the search would stay at one place and never
// end.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t ofs = text.find(part); ofs != std::string::npos; ofs = text.find(part, ofs + part.size())) ++n;
    return n;
}

// Gives each test a reset environment, the loaded library and a scratch folder with one plain
// source file. The agent is left to the test, because most of the status codes depend on how much
// of it is present.
class Iff02Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        // A fatal failure here keeps the test body from running with a library that did not load;
        // TearDown still runs and resets the environment.
        ASSERT_TRUE(m_dll.Load());
        m_dir = ScratchDir(L"iff02");
        m_source = PathOf(L"attachment.doc");
        WriteBytes(m_source, SOURCE_BYTES);
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring PathOf(const std::wstring& name) const { return m_dir + L"\\" + name; }

    // The status zmrIFF02 writes; its result must agree with it.
    DWORD Encrypt(const wchar_t* pszSource, const wchar_t* pszDestination)
    {
        DWORD dwStatus = UNTOUCHED;
        int nResult = m_dll.pfnIFF02(pszSource, pszDestination, &dwStatus);
        // The disagreement is reported without ending the test, so the caller still gets the
        // status and can name its own case in the message.
        EXPECT_EQ(dwStatus == IFERR_SUCCESS ? 1 : 0, nResult) << "status " << dwStatus;
        return dwStatus;
    }
    // For paths that exist as strings. A null path has to go through the pointer form above, as a
    // std::wstring cannot be built from NULL.
    DWORD Encrypt(const std::wstring& source, const std::wstring& destination)
    {
        return Encrypt(source.c_str(), destination.c_str());
    }

    ZedDll m_dll;
    std::wstring m_dir;
    std::wstring m_source;
};

TEST_F(Iff02Test, MissingEmptyOrSamePathsGive4102AndCopyNothing)
{
    // The agent's files are in place but no agent runs. A 4102 therefore cannot be confused with
    // the 4098 of a missing file, and it shows that the paths are judged before the agent is
    // needed.
    InstallAgentFiles();
    // The missing file has a case of its own: given as source and, in capitals, as destination, it
    // must give 4102 and not 4101, so the comparison of the two paths comes before the search for
    // the source.
    std::wstring dst = PathOf(L"copy.doc"), missing = PathOf(L"missing.doc");
    std::wstring sourceInCapitals = m_source, missingInCapitals = missing;
    std::transform(m_source.begin(), m_source.end(), sourceInCapitals.begin(), towupper);
    std::transform(missing.begin(), missing.end(), missingInCapitals.begin(), towupper);
    std::wstring sourceWithSlashes = m_source;
    std::replace(sourceWithSlashes.begin(), sourceWithSlashes.end(), L'\\', L'/');
    const struct {
        const char* pszLabel;
        const wchar_t* pszSource;
        const wchar_t* pszDestination;
    } cases[] = {
        {"null source", NULL, dst.c_str()},
        {"null destination", m_source.c_str(), NULL},
        {"both null", NULL, NULL},
        {"empty source", L"", dst.c_str()},
        {"empty destination", m_source.c_str(), L""},
        {"the same path", m_source.c_str(), m_source.c_str()},
        {"the same path in capitals", m_source.c_str(), sourceInCapitals.c_str()},
        {"a missing source, the same path in capitals", missing.c_str(), missingInCapitals.c_str()},
        {"the same file with forward slashes", m_source.c_str(), sourceWithSlashes.c_str()},
        {"NUL as the destination", m_source.c_str(), L"NUL"},
        {"CON as the destination", m_source.c_str(), L"CON"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<DWORD>(IFERR_INVALID_PARAM), Encrypt(c.pszSource, c.pszDestination)) << c.pszLabel;
        // The destination is looked at even in the cases that do not name it, and the source is
        // read back because a copy onto itself under another spelling could damage it.
        EXPECT_FALSE(Exists(dst)) << c.pszLabel;
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(m_source)) << c.pszLabel;
    }
    // Called directly, since Encrypt passes a status pointer in each of its calls. With no status
    // to read, the result alone tells that the request was refused.
    EXPECT_EQ(0, m_dll.pfnIFF02(NULL, dst.c_str(), NULL)) << "a null status pointer is allowed";
    EXPECT_EQ(0u, CountErrorsAndAlerts(ReadLog()));
}

TEST_F(Iff02Test, AMissingSourceGives4101WhetherOrNotTheAgentIsInstalled)
{
    for (bool bAgentFiles : {false, true}) {
        // Without this reset the outcome of one round could depend on what the round before it had
        // installed.
        ResetDeRuz();
        if (bAgentFiles) InstallAgentFiles();
        EXPECT_EQ(static_cast<DWORD>(IFERR_FILE_NOT_FOUND), Encrypt(PathOf(L"missing.doc"), PathOf(L"copy.doc")))
            << "agent files " << bAgentFiles;
        EXPECT_FALSE(Exists(PathOf(L"copy.doc")));
    }
}

TEST_F(Iff02Test, AnAgentFileMissingOrAFolderGives4098AndCopiesNothing)
{
    for (const wchar_t* pszName : AGENT_PROGRAM_FILES) {
        for (bool bFolder : {false, true}) {
            std::string label = Narrow(pszName) + (bFolder ? " is a folder" : " is missing");
            // Each round starts from a full set of files and takes away just one, so the 4098 is
            // due to that file and shows that its absence alone is enough.
            ResetDeRuz();
            InstallAgentFiles();
            ASSERT_TRUE(DeleteFileW(AgentFilePath(pszName).c_str())) << label;
            // The folder takes the name that the deleted file has freed. A test for mere existence
            // would accept it, so this half of the loop proves that the library asks for a file.
            if (bFolder) {
                ASSERT_TRUE(CreateDirectoryW(AgentFilePath(pszName).c_str(), NULL)) << label;
            }
            EXPECT_EQ(static_cast<DWORD>(IFERR_AGENT_MISSING), Encrypt(m_source, PathOf(L"copy.doc"))) << label;
            EXPECT_FALSE(Exists(PathOf(L"copy.doc"))) << label;
            EXPECT_EQ(0u, CountErrorsAndAlerts(ReadLog())) << label;
        }
    }
}

TEST_F(Iff02Test, AgentObjectsThatCannotBeOpenedGive4099Or4100AndLeaveThePlainCopy)
{
    // The objects exist up to the given one; each failure is logged with the error that the
    // same call made here gives.
    const struct {
        const char* pszLabel;
        int nObjects;
        DWORD dwStatus;
    } cases[] = {
        {"no objects", 0, IFERR_FAILED},
        {"the request event only", 1, IFERR_FAILED},
        {"no area", 2, IFERR_FAILED},
        {"an area too small for the view", 3, IFERR_ENCRYPT_FAILED},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        InstallAgentFiles();
        CHandle hEvent, hMutex, hArea;
        if (c.nObjects >= 1) hEvent.Reset(CreateEventW(NULL, FALSE, FALSE, AGENT_REQUEST_EVENT_NAME));
        if (c.nObjects >= 2) hMutex.Reset(CreateMutexW(NULL, FALSE, AGENT_REQUEST_MUTEX_NAME));
        if (c.nObjects >= 3) hArea.Reset(CreateEncAreaMapping(NULL, AGENT_REQUEST_AREA_NAME, 4096));

        std::string message;
        if (c.nObjects == 0) {
            CHandle hOpened(OpenEventW(AGENT_REQUEST_EVENT_ACCESS, FALSE, AGENT_REQUEST_EVENT_NAME));
            message =
                "OPEN EVENT FAIL : " + Narrow(AGENT_REQUEST_EVENT_NAME) + "(" + std::to_string(GetLastError()) + ")";
        } else if (c.nObjects == 1) {
            CHandle hOpened(OpenMutexW(AGENT_REQUEST_MUTEX_ACCESS, FALSE, AGENT_REQUEST_MUTEX_NAME));
            message =
                "OPEN MUTEX FAIL : " + Narrow(AGENT_REQUEST_MUTEX_NAME) + "(" + std::to_string(GetLastError()) + ")";
        } else if (c.nObjects == 2) {
            CHandle hOpened(OpenEncAreaMapping(AGENT_REQUEST_AREA_ACCESS));
            message = "SUB_EncryptFile() -> hMapFile Open Error " + std::to_string(GetLastError());
        } else {
            ASSERT_TRUE(hArea.Holds());
            CEncAreaView clsView;
            clsView.Open(AGENT_REQUEST_AREA_ACCESS);
            ASSERT_EQ(nullptr, clsView.Get()) << c.pszLabel;
            message = "SaveEncFile() -> lpIchfmMapPolicy Open Error " + std::to_string(GetLastError());
        }

        std::wstring dst = PathOf(L"plain.doc");
        DeleteFileW(dst.c_str());
        EXPECT_EQ(c.dwStatus, Encrypt(m_source, dst)) << c.pszLabel;
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst)) << c.pszLabel;
        std::vector<LogLine> lines = ReadLog();
        EXPECT_TRUE(LogHas(lines, 'E', message)) << c.pszLabel << ": " << message;
        EXPECT_EQ(1u, CountErrorsAndAlerts(lines)) << c.pszLabel;
    }
}

TEST_F(Iff02Test, AHostInAnAppContainerGets4099WithOneRecordAndNothingCopiedWhereWindowsSaysSo)
{
    // Wine has no app containers: the DLL's own query of its token is answered here.
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    std::wstring dst = PathOf(L"sandboxed.doc");
    {
        CAppContainerToken clsToken(APP_CONTAINER_YES, GetModuleHandleW(ZED_DLL_FILE_NAME));
        ASSERT_TRUE(clsToken.Installed());
        EXPECT_EQ(static_cast<DWORD>(IFERR_FAILED), Encrypt(m_source, dst));
    }
    EXPECT_FALSE(Exists(dst));
    std::vector<LogLine> lines = ReadLog();
    EXPECT_TRUE(
        LogHas(lines, 'E', "SUB_EncryptFile() -> the host runs in an app container, which the agent cannot serve"));
    EXPECT_EQ(1u, CountErrorsAndAlerts(lines));

    // Where the system refuses the class, the host is none, and is served.
    {
        CAppContainerToken clsToken(APP_CONTAINER_REFUSED, GetModuleHandleW(ZED_DLL_FILE_NAME));
        ASSERT_TRUE(clsToken.Installed());
        EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, dst));
        EXPECT_EQ(1, clsToken.Queries());
    }
    EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst));
    ASSERT_TRUE(clsAgent.StopByEvent());
    EXPECT_EQ(1u, TakenRequests(clsAgent.Output()).size()) << clsAgent.Output();
}

TEST_F(Iff02Test, ASourceFolderFailsAtTheCopyWithTheCopysError)
{
    InstallAgentFiles();
    std::wstring folder = PathOf(L"folder.doc"), dst = PathOf(L"copy.doc");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    // A folder passes as an existing source, so the answer is not 4101; the request gets as far as
    // the copy and ends with 4099.
    EXPECT_EQ(static_cast<DWORD>(IFERR_FAILED), Encrypt(folder, dst));
    EXPECT_FALSE(Exists(dst));

    // The same copy is tried here to learn the error number for the expected log line, so the test
    // does not depend on the number that a platform chooses.
    ASSERT_FALSE(CopyFileW(folder.c_str(), dst.c_str(), FALSE));
    std::string message =
        "COPYFILE FAIL : " + Narrow(folder) + " -> " + Narrow(dst) + "(" + std::to_string(GetLastError()) + ")";
    EXPECT_TRUE(LogHas(ReadLog(), 'E', message)) << message;
}

TEST_F(Iff02Test, AnExistingDestinationIsOverwrittenByTheCopyThatTheAgentEncrypts)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    std::wstring dst = PathOf(L"existing.doc");
    // The old content is longer than the source. If the copy wrote over it without cutting the
    // file, the rest of the 'o' bytes would show in the comparison.
    WriteBytes(dst, std::string(4000, 'o'));
    EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, dst));
    EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst));
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(m_source));
    EXPECT_EQ(1, m_dll.pfnIFF01(dst.c_str())) << "the library sees the copy as protected";
    EXPECT_EQ(0, m_dll.pfnIFF01(m_source.c_str()));
}

// A LocalSystem agent in session 0 does not see the user's SUBST and mapped drives: the
// DLL places what they stand for in the slot, and the host's path holds the copy that the
// agent encrypted. The DLL's own imports give Windows' answers for two drive letters of the
// prefix that reach the same folders.
TEST_F(Iff02Test, ACopyOnASubstOrMappedDriveIsNamedInTheSlotAsTheAgentReachesIt)
{
    const std::wstring shareDir = NetworkScratchDir(L"iff02_drives");
    ASSERT_FALSE(shareDir.empty()) << "Wine serves no network share from the prefix";
    CWineDrive clsSubst(m_dir), clsMapped(shareDir);
    ASSERT_TRUE(clsSubst.Made() && clsMapped.Made());
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    const struct {
        std::wstring given;
        std::wstring slot;
    } cases[] = {
        {clsSubst.PathOf(L"subst.doc"), PathOf(L"subst.doc")},
        {clsMapped.PathOf(L"mapped.doc"), shareDir + L"\\mapped.doc"},
    };
    {
        CSessionDrives clsDrives(GetModuleHandleW(ZED_DLL_FILE_NAME));
        ASSERT_TRUE(clsDrives.Installed());
        clsDrives.Subst(clsSubst.Drive()[0], m_dir);
        clsDrives.Map(clsMapped.Drive()[0], shareDir);
        for (const auto& c : cases) EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, c.given));
    }
    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(std::size(cases), taken.size()) << clsAgent.Output();
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(Narrow(cases[i].slot), taken[i].target);
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(cases[i].given)) << Narrow(cases[i].given);
    }
    EXPECT_EQ(0u, CountErrorsAndAlerts(ReadLog()));
}

TEST_F(Iff02Test, TheAgentReadsTheRequestFromItsSlotAndNoOtherByteChanges)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    CRequestArea clsArea;
    ASSERT_TRUE(clsArea.Open());
    // Every byte but the slot states carries a pattern, so that whatever is written stands out.
    const DWORD cbStates = ENC_SLOT_COUNT * ENC_FIELD_SLOT_STATE.cbStride;
    memset(clsArea.Get() + cbStates, 0xA5, ENC_AREA_BYTES - cbStates);
    std::string before = clsArea.Snapshot();

    std::wstring dst = PathOf(L"request.doc");
    DWORD dwTickBefore = GetTickCount();
    EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, dst));
    DWORD dwTickAfter = GetTickCount();

    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(1u, taken.size()) << clsAgent.Output();
    const TakenRequest& request = taken[0];
    EXPECT_EQ(0u, request.dwSlot);
    EXPECT_EQ(Narrow(dst), request.target);
    EXPECT_EQ("host_tests.exe", request.host);
    EXPECT_EQ(0u, request.dwStatus);
    EXPECT_EQ("", request.extra);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(request.reply, match, std::regex("ZMRFA\\.ENC_(-?[0-9]+)_(-?[0-9]+)_(-?[0-9]+)_0")))
        << request.reply;
    EXPECT_EQ(std::to_string(static_cast<int>(GetCurrentProcessId())), match[1].str());
    EXPECT_EQ(std::to_string(static_cast<int>(GetCurrentThreadId())), match[2].str());
    DWORD dwTick = static_cast<DWORD>(std::stoll(match[3].str()));
    EXPECT_LE(dwTick - dwTickBefore, dwTickAfter - dwTickBefore) << "the tick count of the request";

    // The texts as the line above shows them; the agent has freed the slot again and erased
    // its texts, every character of each field, and its status. Nothing else differs.
    std::string expected = before;
    for (const SEncAreaField* pField :
         {&ENC_FIELD_TARGET_PATH, &ENC_FIELD_HOST_PROCESS, &ENC_FIELD_REPLY_EVENT, &ENC_FIELD_SLOT_EXTRA})
        memset(&expected[pField->dwOffset], 0, pField->cbStride);
    memset(&expected[ENC_FIELD_SLOT_STATUS.dwOffset], 0, sizeof(DWORD));
    std::string after = clsArea.Snapshot();
    auto mismatch = std::mismatch(expected.begin(), expected.end(), after.begin());
    EXPECT_TRUE(mismatch.first == expected.end()) << "first difference at byte " << (mismatch.first - expected.begin());
}

TEST_F(Iff02Test, WithAllFiftySlotsTakenTheRequestWaitsItsBoundThenGives4100AndChangesNoSlot)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --keep-slots")) << clsAgent.Output();
    // The requests run one after the other and each is answered, but the agent leaves the slots
    // taken. Request i must therefore find slots 0 to i - 1 in use and get slot i.
    for (DWORD i = 0; i < ENC_SLOT_COUNT; ++i) {
        ASSERT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, PathOf(L"kept" + std::to_wstring(i) + L".doc")));
    }
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(ENC_SLOT_COUNT, taken.size());
    for (DWORD i = 0; i < ENC_SLOT_COUNT; ++i) EXPECT_EQ(i, taken[i].dwSlot) << "the first free slot each time";

    CRequestArea clsArea;
    ASSERT_TRUE(clsArea.Open());
    std::string before = clsArea.Snapshot();
    // The record is informational: a fresh process with Debug on writes it. It waits for a
    // free slot beside this process, so that both waits take the time of one.
    WriteDebugIni(L"1");
    std::wstring dir = ScratchDir(L"iff02_overflow");
    ProcessResult r;
    // The thread writes into r and reads the strings by reference, so r may be used only after the
    // join. Until then no ASSERT may be added: its early return would destroy a running
    // std::thread, which ends the whole process.
    std::thread other([&] { r = RunProgram(L"requester.exe", L"1 1 " + Quoted(m_source) + L" " + Quoted(dir)); });
    std::wstring dst = PathOf(L"overflow.doc");
    DWORD dwStart = GetTickCount();
    EXPECT_EQ(static_cast<DWORD>(IFERR_ENCRYPT_FAILED), Encrypt(m_source, dst));
    DWORD dwElapsed = GetTickCount() - dwStart;
    other.join();
    // The exports wait the fixed bound; the tick count moves in steps of up to 16 ms.
    EXPECT_GE(dwElapsed + 20, AGENT_FREE_SLOT_WAIT_MS);
    EXPECT_LT(dwElapsed, AGENT_FREE_SLOT_WAIT_MS + 10000);
    // As with the other failures after the copy, the destination keeps the plain bytes.
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(dst));
    EXPECT_EQ(1u, r.dwExitCode);
    EXPECT_TRUE(Has(r.output, "t0_r0.doc: result 0 status 4100\r\n")) << r.output;
    EXPECT_TRUE(LogHas(ReadLog(), 'I', "SUB_EncryptFile() -> STACK OVERFLOW!!!!!!!!!!!!!!!!!"));
    // Compared inside EXPECT_TRUE so that a failure does not print two whole areas.
    EXPECT_TRUE(clsArea.Snapshot() == before);

    // The agent is stopped before its output is counted, so a request that it took late would
    // still be in the count.
    ASSERT_TRUE(clsAgent.StopByEvent());
    EXPECT_EQ(ENC_SLOT_COUNT, TakenRequests(clsAgent.Output()).size()) << "no request reached the agent";
}

TEST_F(Iff02Test, AFreshProcessWithDebugOnLogsTheSuccess)
{
    // Written before the requester starts, so that the library in that process finds Debug on when
    // it loads.
    WriteDebugIni(L"1");
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    std::wstring dir = ScratchDir(L"iff02_success");
    ProcessResult r = RunProgram(L"requester.exe", L"1 1 " + Quoted(m_source) + L" " + Quoted(dir));
    EXPECT_EQ(0u, r.dwExitCode) << r.output;
    std::vector<LogLine> lines = ReadLog();
    EXPECT_TRUE(LogHas(lines, 'I', "SUB_EncryptFile() -> Encrypt Success !!!!! " + Narrow(dir) + "\\t0_r0.doc"));
    EXPECT_EQ(0u, CountErrorsAndAlerts(lines));
}

TEST_F(Iff02Test, ManyHostProcessesAtOnceAreAllAnsweredAndEachRequestServedOnce)
{
    const int PROCESSES = 8, THREADS = 4, REQUESTS_PER_THREAD = 25;
    // 8 * 4 * 25 = 800 requests. With one request at a time per thread at most 32 are open, which
    // stays below the fifty slots: the test is about contention for the mutex and the slots, not
    // about waiting for a free one.
    const size_t TOTAL = PROCESSES * THREADS * REQUESTS_PER_THREAD;
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();

    std::vector<SRequesterProcess> processes;
    for (int p = 0; p < PROCESSES; ++p)
        processes.push_back({L"requester.exe", ScratchDir(L"iff02_p" + std::to_wstring(p))});
    std::vector<ProcessResult> results =
        RunRequestersAtOnce(clsAgent, processes, THREADS, REQUESTS_PER_THREAD, m_source);

    for (int p = 0; p < PROCESSES; ++p) {
        EXPECT_EQ(0u, results[p].dwExitCode) << "process " << p << ": " << results[p].output;
        EXPECT_EQ(AllAnswered(THREADS, REQUESTS_PER_THREAD), results[p].output) << "process " << p;
    }
    CRequestArea clsArea;
    ASSERT_TRUE(clsArea.Open());
    // After all answers no slot may stay taken, or the later requests of a long-running agent
    // would find fewer and fewer of them.
    for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) EXPECT_EQ(ENC_SLOT_FREE, clsArea.SlotState(dwSlot));

    ASSERT_TRUE(clsAgent.StopByEvent());
    std::string output = clsAgent.Output();
    std::vector<TakenRequest> taken = TakenRequests(output);
    std::set<std::string> targets;
    for (const TakenRequest& request : taken) {
        targets.insert(request.target);
        EXPECT_EQ("requester.exe", request.host);
    }
    // The two totals are needed together. If one request were lost and another served twice, 800
    // would still be taken, but the set would hold 799 targets.
    EXPECT_EQ(TOTAL, taken.size());
    EXPECT_EQ(TOTAL, targets.size()) << "a request was served twice";
    EXPECT_EQ(TOTAL, CountOf(output, "agent-sim: answered slot "));
}

TEST_F(Iff02Test, AnAgentThatDiesHoldingTheRequestMutexLeavesItToTheNextRequest)
{
    CAgentSim clsFirst;
    ASSERT_TRUE(clsFirst.Start(L"--serve --exit-holding-mutex")) << clsFirst.Output();
    // These handles keep the objects after the first stand-in has gone, as a client's would.
    CHandle hEvent(OpenEventW(SYNCHRONIZE, FALSE, AGENT_REQUEST_EVENT_NAME));
    CHandle hMutex(OpenMutexW(SYNCHRONIZE, FALSE, AGENT_REQUEST_MUTEX_NAME));
    CHandle hArea(OpenEncAreaMapping(FILE_MAP_READ));
    ASSERT_TRUE(hEvent.Holds() && hMutex.Holds() && hArea.Holds());

    EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, PathOf(L"first.doc")));
    ASSERT_TRUE(clsFirst.WaitForExit(30000));
    EXPECT_TRUE(Has(clsFirst.Output(), "agent-sim: exits while holding the request mutex")) << clsFirst.Output();

    CAgentSim clsSecond;
    ASSERT_TRUE(clsSecond.Start(L"--serve")) << clsSecond.Output();
    EXPECT_TRUE(Has(clsSecond.Output(), "agent-sim: found the request event")) << clsSecond.Output();
    std::wstring dst = PathOf(L"second.doc");
    EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, dst));
    EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst));

    ASSERT_TRUE(clsSecond.StopByEvent());
    // The new agent looks at the slots as it starts, before any request: it is the first to
    // wait for the mutex and takes it over from the agent that ended.
    EXPECT_EQ(1u, CountOf(clsSecond.Output(), "agent-sim: took the request mutex, abandoned by its owner"))
        << clsSecond.Output();
}

// The stand-in encrypts on a pool of threads: a small file requested while a large one is
// being encrypted is answered first, unless there is a single worker, which takes the
// requests in their order. The large request comes from a host process of its own.
TEST_F(Iff02Test, TheStandInEncryptsSeveralSlotsAtOnce)
{
    const std::wstring large = PathOf(L"large.doc"), largeDir = ScratchDir(L"iff02_large");
    // The size makes the encryption of this file last long enough for the small request to arrive
    // and, with a free worker, to overtake it.
    WriteBytes(large, std::string(64 * 1024 * 1024, 'L'));
    for (DWORD dwWorkers : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(dwWorkers) + " workers");
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve --workers " + std::to_wstring(dwWorkers))) << clsAgent.Output();
        ProcessResult largeResult;
        std::thread largeHost([&] {
            largeResult = RunProgram(L"requester.exe", L"1 1 " + Quoted(large) + L" " + Quoted(largeDir), 120000);
        });
        // The small request may start only when the large one has slot 0, as the lines below look
        // for it in slot 1. The result is kept and asserted after the join, because leaving the
        // test here would destroy a running thread.
        bool bTaken = clsAgent.WaitForOutput("agent-sim: took slot 0", 60000);
        EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, PathOf(L"small.doc")));
        largeHost.join();
        ASSERT_TRUE(bTaken) << clsAgent.Output();
        EXPECT_EQ(0u, largeResult.dwExitCode) << largeResult.output;
        ASSERT_TRUE(clsAgent.StopByEvent());

        const std::string output = clsAgent.Output();
        size_t ofsLarge = output.find("agent-sim: encrypted slot 0: "),
               ofsSmall = output.find("agent-sim: encrypted slot 1: ");
        ASSERT_NE(std::string::npos, ofsLarge) << output;
        ASSERT_NE(std::string::npos, ofsSmall) << output;
        // The position in the output stands for the order in time. One worker must finish the
        // large file first, so both sides are false; with four the small one comes first and both
        // are true.
        EXPECT_EQ(dwWorkers > 1, ofsSmall < ofsLarge) << output;
    }
}

// The reply event lives in the local namespace of the requester's session. An agent that
// runs in another session (a service in session 0) opens it in that session's object
// directory; in its own session, by its plain name. Under Wine every process runs in one
// session, so the stand-in is told another session id for itself.
TEST_F(Iff02Test, AnAgentInAnotherSessionOpensTheReplyEventInTheRequesterSessionDirectory)
{
    DWORD dwSession = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &dwSession));
    const std::string sessionDir = dwSession == 0 ? std::string("\\BaseNamedObjects\\")
                                                  : "\\Sessions\\" + std::to_string(dwSession) + "\\BaseNamedObjects\\";
    // The ids are derived from the real session so that the last two always differ from it. In
    // session 1 they are 0 and 2, in session 0 they are 5 and 1.
    const struct {
        const char* pszLabel;
        std::wstring args;
        bool bInSessionDir;
    } cases[] = {
        {"its own session", L"--serve", false},
        {"the same session, given", L"--serve --own-session " + std::to_wstring(dwSession), false},
        {"session 0, as a service", L"--serve --own-session " + std::to_wstring(dwSession == 0 ? 5 : 0), true},
        {"another user's session", L"--serve --own-session " + std::to_wstring(dwSession + 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(c.args)) << clsAgent.Output();
        std::wstring dst = PathOf(L"session.doc");
        EXPECT_EQ(static_cast<DWORD>(IFERR_SUCCESS), Encrypt(m_source, dst));
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst));
        ASSERT_TRUE(clsAgent.StopByEvent());

        std::string output = clsAgent.Output();
        std::vector<TakenRequest> taken = TakenRequests(output);
        ASSERT_EQ(1u, taken.size()) << output;
        const std::string line =
            "agent-sim: opened the reply event of slot 0 as " + sessionDir + taken[0].reply + "\r\n";
        // The first check wants the exact directory and event name. The second uses just the start
        // of the line, so in the plain-name cases a line with some other directory fails too.
        EXPECT_EQ(c.bInSessionDir, Has(output, line)) << output;
        EXPECT_EQ(c.bInSessionDir, Has(output, "agent-sim: opened the reply event")) << output;
    }
}

TEST(AgentSimServe, HelpNamesEveryOptionOfTheUsageLine)
{
    // An unknown option makes the program print its usage line, from which the test takes the list
    // of options. An option added there without a help text is thus found without a change here.
    ProcessResult usage = RunProgram(AGENT_SIM_EXE, L"--no-such-option");
    ASSERT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_USAGE), usage.dwExitCode);
    ProcessResult help = RunProgram(AGENT_SIM_EXE, L"--help");
    EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_OK), help.dwExitCode) << help.output;

    std::set<std::string> options;
    std::regex option("--[a-z-]+");
    // Text in front of "usage:" is cut off, so that an option named in an error message there is
    // not taken for one of the program's own.
    const std::string usageLine = usage.output.substr(usage.output.find("usage:"));
    for (std::sregex_iterator it(usageLine.begin(), usageLine.end(), option), end; it != end; ++it)
        options.insert(it->str());
    // Guards the loop below, which would pass without checking anything if the pattern found no
    // options.
    EXPECT_LE(17u, options.size()) << usageLine;
    for (const std::string& name : options) {
        // The two spaces and the space behind the name tie the match to an entry of its own; a
        // mention in running text or a longer name with the same start does not count.
        EXPECT_TRUE(std::regex_search(help.output, std::regex("\r\n  " + name + " "))) << name << " in\n"
                                                                                       << help.output;
    }
}

TEST(AgentSimServe, RefusesFaultOptionsWithoutServeOrThatContradictEachOther)
{
    // The list mixes four kinds of refusal: options that need --serve, values that are absent or
    // not numbers, values out of range, and pairs that exclude each other. For --workers, 0 and 17
    // lie outside the range, while 1 and 4 are used with success above.
    const wchar_t* const apszRefused[] = {L"--no-answer",
                                          L"--keep-slots",
                                          L"--no-encrypt",
                                          L"--answer-delay 5",
                                          L"--exit-on-request",
                                          L"--serve --answer-delay",
                                          L"--serve --answer-delay x",
                                          L"--serve --no-answer --answer-delay 5",
                                          L"--serve --exit-on-request --exit-holding-mutex",
                                          L"--stop --serve",
                                          L"--short-write",
                                          L"--minimal-rights",
                                          L"--workers 2",
                                          L"--own-session 0",
                                          L"--serve --workers 0",
                                          L"--serve --workers 17",
                                          L"--serve --workers",
                                          L"--serve --own-session",
                                          L"--serve --own-session -1",
                                          L"--serve --no-encrypt --short-write",
                                          L"--help --serve",
                                          L"--help --stop"};
    for (const wchar_t* pszArgs : apszRefused) {
        ProcessResult r = RunProgram(AGENT_SIM_EXE, pszArgs);
        EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_USAGE), r.dwExitCode) << Narrow(pszArgs);
        // One line break means one line of output: the refusal stays short, and the program has
        // not gone on to print the help or to serve.
        EXPECT_EQ(1, std::count(r.output.begin(), r.output.end(), '\n')) << Narrow(pszArgs) << ": " << r.output;
    }
}

}  // namespace
