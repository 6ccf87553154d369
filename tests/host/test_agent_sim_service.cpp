// The stand-in as a real service of the prefix: created with CreateServiceW (LocalSystem,
// demand start), started with and without --low-label, read through its journal, and
// deleted again on every path. Wine runs services in the same wineserver and the same
// session as the tests, so what differs on Windows (session 0, access lists, labels that
// are enforced) is read back from the objects here, not tried.
#include "agent/AgentContract.h"
#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/ObjectSecurity.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include "AgentSimNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace zedtest;

namespace {

const wchar_t SERVICE_NAME[] = L"zedtest-agent-sim";
// Long enough for a loaded machine; a wait that runs out fails the test, it measures nothing.
const DWORD SERVICE_WAIT_MS = 60000;
const DWORD POLL_MS = 50;
const DWORD USERS_EVENT_RIGHTS = SYNCHRONIZE | EVENT_MODIFY_STATE;

struct SServiceHandleCloser {
    void operator()(SC_HANDLE h) const
    {
        if (h != NULL) CloseServiceHandle(h);
    }
};
typedef std::unique_ptr<std::remove_pointer<SC_HANDLE>::type, SServiceHandleCloser> ServiceHandle;

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The journal as its reader sees it, opened as the stand-in opens it for each line: sharing
// read, write and delete.
std::string ReadJournal(const std::wstring& path)
{
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL));
    std::string bytes;
    char buf[65536];
    DWORD cb = 0;
    while (hFile.Holds() && ReadFile(hFile.Get(), buf, sizeof(buf), &cb, NULL) && cb > 0) bytes.append(buf, cb);
    return bytes;
}

// A service created for one test and deleted when it ends, stopped first if it runs. One
// that an earlier, crashed run left is deleted before it is made again.
class CTestService {
public:
    ~CTestService() { Delete(); }

    bool Create(const std::wstring& commandLine)
    {
        m_hManager.reset(OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
        if (!m_hManager) return false;
        ServiceHandle hLeft(OpenServiceW(m_hManager.get(), SERVICE_NAME, SERVICE_ALL_ACCESS));
        if (hLeft) {
            m_hService = std::move(hLeft);
            Delete();
        }
        // No account: LocalSystem, as the kit installs it.
        m_hService.reset(CreateServiceW(m_hManager.get(), SERVICE_NAME, SERVICE_NAME,
                                        SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        commandLine.c_str(), NULL, NULL, NULL, NULL, NULL));
        return m_hService != nullptr;
    }

    bool Start(const std::vector<std::wstring>& args)
    {
        std::vector<const wchar_t*> argv;
        for (const std::wstring& arg : args) argv.push_back(arg.c_str());
        return StartServiceW(m_hService.get(), static_cast<DWORD>(argv.size()), argv.empty() ? NULL : argv.data());
    }

    SERVICE_STATUS_PROCESS Status() const
    {
        SERVICE_STATUS_PROCESS stStatus = {};
        DWORD cbNeeded = 0;
        if (!QueryServiceStatusEx(m_hService.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&stStatus),
                                  sizeof(stStatus), &cbNeeded))
            stStatus.dwCurrentState = 0;
        return stStatus;
    }

    bool WaitForState(DWORD dwState) const
    {
        for (DWORD dwWaited = 0; dwWaited < SERVICE_WAIT_MS; dwWaited += POLL_MS) {
            if (Status().dwCurrentState == dwState) return true;
            Sleep(POLL_MS);
        }
        return false;
    }

    bool Stop()
    {
        SERVICE_STATUS stStatus = {};
        if (Status().dwCurrentState != SERVICE_STOPPED)
            ControlService(m_hService.get(), SERVICE_CONTROL_STOP, &stStatus);
        return WaitForState(SERVICE_STOPPED);
    }

private:
    void Delete()
    {
        if (!m_hService) return;
        Stop();
        DeleteService(m_hService.get());
        m_hService.reset();
    }

    ServiceHandle m_hManager;
    ServiceHandle m_hService;
};

class AgentSimServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        m_journal = ScratchDir(L"agent_sim_service") + L"\\journal.txt";
        ASSERT_TRUE(m_service.Create(Quoted(BinDir() + L"\\" + AGENT_SIM_EXE) +
                                     L" --service --serve --minimal-rights --journal " + Quoted(m_journal)))
            << "error " << GetLastError();
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_service.Stop());
        ResetDeRuz();
    }

    std::vector<std::string> JournalLines() const { return Lines(ReadJournal(m_journal)); }

    // The first line from line nFrom on that starts with prefix; empty when none came in
    // time or the service stopped before.
    std::string WaitForLine(size_t nFrom, const std::string& prefix, size_t* pnAt = NULL) const
    {
        for (DWORD dwWaited = 0; dwWaited < SERVICE_WAIT_MS; dwWaited += POLL_MS) {
            bool bStopped = m_service.Status().dwCurrentState == SERVICE_STOPPED;
            std::vector<std::string> lines = JournalLines();
            for (size_t i = nFrom; i < lines.size(); ++i) {
                if (!StartsWith(lines[i], prefix)) continue;
                if (pnAt != NULL) *pnAt = i;
                return lines[i];
            }
            if (bStopped) break;
            Sleep(POLL_MS);
        }
        return std::string();
    }

    // Starts the service and waits for its ready line; the line.
    std::string StartAndWaitReady(const std::vector<std::wstring>& args, size_t* pnAt = NULL)
    {
        size_t nFrom = JournalLines().size();
        EXPECT_TRUE(m_service.Start(args)) << "error " << GetLastError();
        EXPECT_TRUE(m_service.WaitForState(SERVICE_RUNNING));
        return WaitForLine(nFrom, "ready ", pnAt);
    }

    // "ready session=<its session> low-label=<n> pid=<its process>", as the manager and the
    // system know the process.
    std::string ExpectedReadyLine(bool bLowLabel) const
    {
        DWORD dwPid = m_service.Status().dwProcessId, dwSession = 0;
        EXPECT_TRUE(ProcessIdToSessionId(dwPid, &dwSession));
        return "ready session=" + std::to_string(dwSession) + " low-label=" + (bLowLabel ? "1" : "0") +
               " pid=" + std::to_string(dwPid);
    }

    std::wstring m_journal;
    CTestService m_service;
};

// The rights that Authenticated Users get in the object's access list, or ~0 when they get
// no entry.
DWORD UsersRights(HANDLE hObject)
{
    std::vector<SAceEntry> entries;
    bool bProtected = false;
    if (!ReadDacl(hObject, &entries, &bProtected)) return ~0UL;
    for (const SAceEntry& stEntry : entries)
        if (stEntry.sid == "S-1-5-11" && stEntry.bType == ACCESS_ALLOWED_ACE_TYPE) return stEntry.dwMask;
    return ~0UL;
}

// The request event, mutex and area, opened with READ_CONTROL to read their descriptors.
struct SRequestObjects {
    CHandle hEvent{OpenEventW(READ_CONTROL, FALSE, AGENT_REQUEST_EVENT_NAME)};
    CHandle hMutex{OpenMutexW(READ_CONTROL, FALSE, AGENT_REQUEST_MUTEX_NAME)};
    CHandle hArea{OpenFileMappingW(READ_CONTROL, FALSE, AGENT_REQUEST_AREA_NAME)};
    bool AllOpen() const { return hEvent.Holds() && hMutex.Holds() && hArea.Holds(); }
};

TEST_F(AgentSimServiceTest, ServesARequestAndListsMarkersIntoTheJournalUntilStopped)
{
    std::string ready = StartAndWaitReady({});
    ASSERT_EQ(ExpectedReadyLine(false), ready) << ReadJournal(m_journal);
    DWORD dwServicePid = m_service.Status().dwProcessId, dwServiceSession = 0, dwOwnSession = 0;
    ASSERT_TRUE(ProcessIdToSessionId(dwServicePid, &dwServiceSession));
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &dwOwnSession));

    // The reader holds the journal open from here on: the stand-in's appends must share it.
    CHandle hReader(CreateFileW(m_journal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, 0, NULL));
    ASSERT_TRUE(hReader.Holds()) << GetLastError();

    SRequestObjects stObjects;
    ASSERT_TRUE(stObjects.AllOpen()) << GetLastError();
    EXPECT_FALSE(HasLowLabel(stObjects.hEvent.Get()));
    EXPECT_FALSE(HasLowLabel(stObjects.hMutex.Get()));
    EXPECT_FALSE(HasLowLabel(stObjects.hArea.Get()));
    // The configured command line's --minimal-rights holds in the service.
    EXPECT_EQ(USERS_EVENT_RIGHTS, UsersRights(stObjects.hEvent.Get()));

    // A request from this process, to a name that is not ASCII: the journal is UTF-8.
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    std::wstring dir = ScratchDir(L"agent_sim_service_files");
    std::wstring source = dir + L"\\source.doc", target = dir + L"\\r\u00e9sum\u00e9.doc";
    WriteBytes(source, "The attachment, in plain text, longer than a header.\r\n");
    size_t nBefore = JournalLines().size();
    DWORD dwStatus = 0;
    ASSERT_EQ(1, clsDll.pfnIFF02(source.c_str(), target.c_str(), &dwStatus)) << dwStatus;
    std::string served = WaitForLine(nBefore, "served ");
    const std::string expectedStart = "served slot=";
    const std::string expectedRest = " pid=" + std::to_string(GetCurrentProcessId()) +
                                     " session=" + std::to_string(dwOwnSession) +
                                     " own-session=" + std::to_string(dwServiceSession) + " reply=";
    ASSERT_TRUE(StartsWith(served, expectedStart)) << ReadJournal(m_journal);
    EXPECT_NE(std::string::npos, served.find(expectedRest)) << served;
    // One session here: the reply event is reached by its plain name.
    EXPECT_NE(std::string::npos, served.find(" reply=" + Narrow(std::wstring(AGENT_REPLY_EVENT_PREFIX)) + "_"))
        << served;
    const std::string targetPart = " target=" + Narrow(target) + " result=encrypted";
    ASSERT_TRUE(served.size() > targetPart.size() &&
                served.compare(served.size() - targetPart.size(), targetPart.size(), targetPart) == 0)
        << served;
    // Written in UTF-8: é is C3 A9.
    EXPECT_NE(std::string::npos, served.find("r\xc3\xa9sum\xc3\xa9.doc result=")) << served;

    // A marker held by this process is listed under its session's directory, and not once it
    // is closed; each listing is numbered.
    CHandle hList(OpenEventW(EVENT_MODIFY_STATE, FALSE, AGENT_SIM_LIST_MARKERS_EVENT));
    ASSERT_TRUE(hList.Holds()) << GetLastError();
    std::wstring markerPath = dir + L"\\listed.doc";
    ASSERT_EQ(1, clsDll.pfnIFF03(GetTickCount(), markerPath.c_str(), &dwStatus)) << dwStatus;
    const std::string markerLine = "marker \\Sessions\\" + std::to_string(dwOwnSession) + "\\BaseNamedObjects\\FIE@" +
                                   std::to_string(GetCurrentProcessId()) + "_listed.doc";
    std::vector<bool> listed;
    for (DWORD dwSeq = 1; dwSeq <= 2; ++dwSeq) {
        size_t nFrom = JournalLines().size(), nBegin = 0, nEnd = 0;
        ASSERT_TRUE(SetEvent(hList.Get()));
        ASSERT_EQ("markers end " + std::to_string(dwSeq), WaitForLine(nFrom, "markers end ", &nEnd))
            << ReadJournal(m_journal);
        ASSERT_EQ("markers begin " + std::to_string(dwSeq), WaitForLine(nFrom, "markers begin ", &nBegin));
        std::vector<std::string> lines = JournalLines();
        bool bListed = false;
        for (size_t i = nBegin + 1; i < nEnd; ++i) bListed = bListed || lines[i] == markerLine;
        listed.push_back(bListed);
        if (dwSeq == 1) ASSERT_EQ(1, clsDll.pfnIFF04(GetTickCount(), &dwStatus)) << dwStatus;
    }
    EXPECT_EQ((std::vector<bool>{true, false}), listed) << markerLine << "\n" << ReadJournal(m_journal);
    // Users may signal the listing and wait for it, nothing more.
    CHandle hListSecurity(OpenEventW(READ_CONTROL, FALSE, AGENT_SIM_LIST_MARKERS_EVENT));
    EXPECT_EQ(USERS_EVENT_RIGHTS, UsersRights(hListSecurity.Get()));

    ASSERT_TRUE(m_service.Stop());
    SERVICE_STATUS_PROCESS stStopped = m_service.Status();
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), stStopped.dwWin32ExitCode);
    std::string journal = ReadJournal(m_journal);
    std::vector<std::string> lines = Lines(journal);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("stopped", lines.back());
    // CRLF after every line, and no line carries the prefix of stdout.
    for (size_t i = 0; i < journal.size(); ++i)
        if (journal[i] == '\n') EXPECT_TRUE(i > 0 && journal[i - 1] == '\r') << "a bare LF at byte " << i;
    EXPECT_TRUE(journal.size() >= 2 && journal.compare(journal.size() - 2, 2, "\r\n") == 0);
    for (const std::string& line : lines) EXPECT_FALSE(StartsWith(line, "agent-sim: ")) << line;
}

TEST_F(AgentSimServiceTest, TheLowLabelStartArgumentLabelsTheThreeObjectsForThatRunOnly)
{
    struct SRun {
        std::vector<std::wstring> args;
        bool bLowLabel;
    } aRuns[] = {{{L"--low-label"}, true}, {{}, false}, {{L"--low-label"}, true}};
    for (const SRun& stRun : aRuns) {
        SCOPED_TRACE(stRun.bLowLabel ? "--low-label" : "no start argument");
        std::string ready = StartAndWaitReady(stRun.args);
        ASSERT_EQ(ExpectedReadyLine(stRun.bLowLabel), ready) << ReadJournal(m_journal);
        {
            // Closed before the stop, so that the next run makes the objects anew.
            SRequestObjects stObjects;
            ASSERT_TRUE(stObjects.AllOpen()) << GetLastError();
            EXPECT_EQ(stRun.bLowLabel, HasLowLabel(stObjects.hEvent.Get()));
            EXPECT_EQ(stRun.bLowLabel, HasLowLabel(stObjects.hMutex.Get()));
            EXPECT_EQ(stRun.bLowLabel, HasLowLabel(stObjects.hArea.Get()));
            // The label comes with the access list of the command line, not instead of it.
            EXPECT_EQ(USERS_EVENT_RIGHTS, UsersRights(stObjects.hEvent.Get()));
        }
        ASSERT_TRUE(m_service.Stop());
    }
}

TEST_F(AgentSimServiceTest, AnyOtherStartArgumentEndsTheServiceBeforeItServes)
{
    // What a user who may start the service could pass: a fault mode, a second journal, an
    // option with its value, a line of its own for the journal.
    const std::vector<std::vector<std::wstring>> aArgs = {
        {L"--no-answer"},
        {L"--low-label", L"--journal", L"C:\\elsewhere.txt"},
        {L"--workers", L"16"},
        {L"x\r\nready session=0 low-label=1 pid=4"},
    };
    for (const std::vector<std::wstring>& args : aArgs) {
        SCOPED_TRACE(Narrow(args.back()));
        size_t nFrom = JournalLines().size();
        ASSERT_TRUE(m_service.Start(args)) << GetLastError();
        ASSERT_TRUE(m_service.WaitForState(SERVICE_STOPPED));
        SERVICE_STATUS_PROCESS stStatus = m_service.Status();
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), stStatus.dwWin32ExitCode);
        EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_USAGE), stStatus.dwServiceSpecificExitCode);
        std::vector<std::string> lines = JournalLines();
        bool bRefused = false;
        for (size_t i = nFrom; i < lines.size(); ++i) {
            bRefused = bRefused || StartsWith(lines[i], "bad start argument \"");
            EXPECT_FALSE(StartsWith(lines[i], "ready")) << lines[i];
        }
        EXPECT_TRUE(bRefused) << ReadJournal(m_journal);
    }
    // Its objects were never made.
    CHandle hEvent(OpenEventW(SYNCHRONIZE, FALSE, AGENT_REQUEST_EVENT_NAME));
    EXPECT_FALSE(hEvent.Holds());
}

// Started from a prompt, --service says so and ends; the options that go with serving only
// are refused without it.
TEST(AgentSimServiceOptions, ServiceModeNeedsTheManagerAndItsOptionsNeedServing)
{
    ProcessResult prompt = RunProgram(AGENT_SIM_EXE, L"--service --minimal-rights");
    EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_FAILED), prompt.dwExitCode) << prompt.output;
    EXPECT_NE(std::string::npos, prompt.output.find("not started by the service control manager")) << prompt.output;

    for (const wchar_t* pszArgs : {L"--low-label", L"--journal x.txt", L"--policy .DOC; --low-label",
                                   L"--serve --journal", L"--service --stop", L"--service --list-markers"}) {
        ProcessResult r = RunProgram(AGENT_SIM_EXE, pszArgs);
        EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_USAGE), r.dwExitCode) << Narrow(pszArgs) << ": " << r.output;
    }
}

// Standing alone, the journal holds every line that stdout does, without the prefix.
TEST(AgentSimJournal, HoldsEveryLineOfStdoutWithoutThePrefix)
{
    ResetDeRuz();
    std::wstring journal = ScratchDir(L"agent_sim_journal") + L"\\journal.txt";
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --low-label --journal " + Quoted(journal)));
    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<std::string> expected;
    for (const std::string& line : Lines(clsAgent.Output())) {
        ASSERT_TRUE(StartsWith(line, "agent-sim: ")) << line;
        expected.push_back(line.substr(11));
    }
    EXPECT_EQ(expected, Lines(ReadJournal(journal)));
    // Standing alone, its session is the one it was started in.
    DWORD dwSession = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &dwSession));
    size_t nReady = 0;
    for (const std::string& line : expected)
        nReady += StartsWith(line, "ready session=" + std::to_string(dwSession) + " low-label=1 pid=") ? 1 : 0;
    EXPECT_EQ(1u, nReady) << clsAgent.Output();
    ResetDeRuz();
}

}  // namespace
