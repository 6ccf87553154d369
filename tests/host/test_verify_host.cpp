// verify-host, the kit's host of this width, against the agent stand-in: what it says of
// itself, each OP's key=value lines, its exits, and that its copy of the recording companion
// loads from the DE-RUZ folder with its own dependency beside it.
#include "agent/AgentContract.h"
#include "agent/FileInUseEvent.h"
#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/FakeCompanion.h"
#include "support/RequestChannel.h"
#include "support/TestEnv.h"
#include "verify/driver/Kit.h"

#include "ZedDllBinding.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

const bool IS_64_BIT = sizeof(void*) == 8;

std::wstring HostExe()
{
    return BinDir() + L"\\verify\\verify-host.exe";
}

std::wstring DllPath()
{
    return BinDir() + L"\\" + ZED_DLL_FILE_NAME;
}

// The kit's companion of this width and its dependency, as the kit names them.
const wchar_t* CompanionName()
{
    return IS_64_BIT ? AGENT_COMPANION_DLL_64 : AGENT_COMPANION_DLL_32;
}
const wchar_t* DependencyName()
{
    return IS_64_BIT ? KIT_COMPANION_DEPENDENCY_DLL_64 : KIT_COMPANION_DEPENDENCY_DLL_32;
}

struct SKeyValue {
    std::string key;
    std::string value;
};

// The host's lines as key=value pairs, in order; a line without '=' fails the test.
std::vector<SKeyValue> Parse(const std::string& output)
{
    std::vector<SKeyValue> values;
    for (const std::string& line : Lines(output)) {
        size_t nEq = line.find('=');
        EXPECT_NE(std::string::npos, nEq) << "not a key=value line: " << line;
        if (nEq != std::string::npos) values.push_back({line.substr(0, nEq), line.substr(nEq + 1)});
    }
    return values;
}

std::vector<std::string> All(const std::vector<SKeyValue>& values, const std::string& key)
{
    std::vector<std::string> found;
    for (const SKeyValue& kv : values) {
        if (kv.key == key) found.push_back(kv.value);
    }
    return found;
}

// The only value of a key; fails the test when it is missing or repeated.
std::string One(const std::vector<SKeyValue>& values, const std::string& key)
{
    std::vector<std::string> found = All(values, key);
    EXPECT_EQ(1u, found.size()) << key;
    return found.empty() ? std::string("<missing>") : found[0];
}

std::vector<std::string> Keys(const std::vector<SKeyValue>& values)
{
    std::vector<std::string> keys;
    for (const SKeyValue& kv : values) keys.push_back(kv.key);
    return keys;
}

bool SamePath(const std::string& a, const std::wstring& b)
{
    return _wcsicmp(Widen(a).c_str(), b.c_str()) == 0;
}

ProcessResult RunHost(const std::wstring& args)
{
    return RunProgramSplit(HostExe(), L"--dll " + Quoted(DllPath()) + L" " + args);
}

// The identity lines that every OP starts with, in order.
const std::vector<std::string> FACT_KEYS = {"width",         "pid",      "session",        "integrity", "integrity-rid",
                                            "app-container", "elevated", "virtualization", "wow64",     "dll"};

// A host that waits for a line on its standard input (mark, hold-mutex): its output is read
// as it comes.
class CInteractiveHost {
public:
    ~CInteractiveHost()
    {
        if (m_hIn != NULL) CloseHandle(m_hIn);  // its stdin ends: it goes on and finishes
        if (m_pi.hProcess != NULL) {
            if (WaitForSingleObject(m_pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(m_pi.hProcess, 1);
            CloseHandle(m_pi.hProcess);
        }
        if (m_hOut != NULL) CloseHandle(m_hOut);
    }

    bool Start(const std::wstring& args)
    {
        SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
        HANDLE hOutWrite = NULL, hInRead = NULL;
        if (!CreatePipe(&m_hOut, &hOutWrite, &sa, 0) || !CreatePipe(&hInRead, &m_hIn, &sa, 0)) return false;
        SetHandleInformation(m_hOut, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_hIn, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = hInRead;
        si.hStdOutput = hOutWrite;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = Quoted(HostExe()) + L" --dll " + Quoted(DllPath()) + L" " + args;
        BOOL bStarted =
            CreateProcessW(NULL, &command[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &si, &m_pi) != FALSE;
        CloseHandle(hOutWrite);
        CloseHandle(hInRead);
        if (bStarted) CloseHandle(m_pi.hThread);
        return bStarted;
    }

    // Reads until a line "key=..." has come or the output ends.
    bool ReadUntil(const std::string& key)
    {
        for (;;) {
            for (const SKeyValue& kv : Parse(m_output)) {
                if (kv.key == key) return true;
            }
            if (!ReadMore()) return false;
        }
    }

    void Continue()
    {
        DWORD cb = 0;
        WriteFile(m_hIn, "\n", 1, &cb, NULL);
    }

    // Everything it printed, once it has ended.
    std::string Finish(DWORD* pdwExit)
    {
        while (ReadMore()) {
        }
        WaitForSingleObject(m_pi.hProcess, 30000);
        GetExitCodeProcess(m_pi.hProcess, pdwExit);
        return m_output;
    }

    const std::string& Output() const { return m_output; }

private:
    // Blocks for the next bytes; false at the end of its output.
    bool ReadMore()
    {
        char ab[256];
        DWORD cb = 0;
        if (!ReadFile(m_hOut, ab, sizeof(ab), &cb, NULL) || cb == 0) return false;
        m_output.append(ab, cb);
        return true;
    }

    PROCESS_INFORMATION m_pi = {};
    HANDLE m_hOut = NULL;
    HANDLE m_hIn = NULL;
    std::string m_output;
};

class VerifyHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        m_dir = ScratchDir(L"verify_host");
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring PathOf(const wchar_t* pszName) const { return m_dir + L"\\" + pszName; }

    std::wstring m_dir;
};

TEST_F(VerifyHostTest, InfoTellsWhatTheProcessIs)
{
    ProcessResult r = RunHost(L"info");
    EXPECT_EQ(0u, r.dwExitCode) << r.errors;
    EXPECT_EQ("", r.errors);
    std::vector<SKeyValue> values = Parse(r.output);
    std::vector<std::string> wanted = FACT_KEYS;
    wanted.push_back("done");
    EXPECT_EQ(wanted, Keys(values)) << r.output;

    EXPECT_EQ(IS_64_BIT ? "64" : "32", One(values, "width"));
    // The prefix is 64-bit, as the kit's systems are: the 32-bit host runs under WOW64.
    EXPECT_EQ(IS_64_BIT ? "0" : "1", One(values, "wow64"));
    std::string pid = One(values, "pid");
    EXPECT_TRUE(std::regex_match(pid, std::regex("[1-9][0-9]*"))) << pid;
    EXPECT_NE(std::to_string(GetCurrentProcessId()), pid);  // its own, not the parent's
    DWORD dwSession = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &dwSession));
    EXPECT_EQ(std::to_string(dwSession), One(values, "session"));
    // The level's name follows from its RID's range.
    static const std::map<std::string, std::string> levels = {{"0x0000", "untrusted"}, {"0x1000", "low"},
                                                              {"0x2000", "medium"},    {"0x2100", "medium"},
                                                              {"0x3000", "high"},      {"0x4000", "system"}};
    std::string rid = One(values, "integrity-rid");
    ASSERT_EQ(1u, levels.count(rid)) << rid;
    EXPECT_EQ(levels.at(rid), One(values, "integrity"));
    for (const char* pszFlag : {"app-container", "elevated", "virtualization"}) {
        std::string flag = One(values, pszFlag);
        EXPECT_TRUE(flag == "0" || flag == "1") << pszFlag << "=" << flag;
    }
    EXPECT_EQ("0", One(values, "app-container"));
    EXPECT_TRUE(SamePath(One(values, "dll"), DllPath())) << One(values, "dll");
    EXPECT_EQ("1", One(values, "done"));
}

TEST_F(VerifyHostTest, WrongArgumentsExitTwoAndADllThatDoesNotLoadThree)
{
    const wchar_t* const apszWrong[] = {
        L"",
        L"info",
        L"--dll",
        L"--dll x.dll",
        L"--dlls x.dll info",
        L"--dll x.dll nonsense",
        L"--dll x.dll info extra",
        L"--dll x.dll check",
        L"--dll x.dll encrypt a.doc",
        L"--dll x.dll ade a.doc b.doc c.doc",
        L"--dll x.dll hold-mutex now",
        L"--dll x.dll timing a.doc b.doc",
        L"--dll x.dll timing a.doc b.doc 0",
        L"--dll x.dll timing a.doc b.doc 3x",
        L"--dll x.dll timing a.doc b.doc 100001",
    };
    for (const wchar_t* pszArgs : apszWrong) {
        ProcessResult r = RunProgramSplit(HostExe(), pszArgs);
        EXPECT_EQ(2u, r.dwExitCode) << Narrow(pszArgs);
        EXPECT_EQ("", r.output) << Narrow(pszArgs);
        EXPECT_NE(std::string::npos, r.errors.find("usage: verify-host --dll PATH OP [ARGS]")) << Narrow(pszArgs);
    }

    // No such file, and a DLL without the five exports (the companion): the facts, the
    // loader's error, the end.
    const struct {
        std::wstring dll;
        const char* pszError;
    } cases[] = {
        {m_dir + L"\\missing.dll", "126"},
        {BinDir() + L"\\verify\\" + DependencyName(), "127"},
    };
    for (const auto& c : cases) {
        ProcessResult r = RunProgramSplit(HostExe(), L"--dll " + Quoted(c.dll) + L" check x.doc");
        EXPECT_EQ(3u, r.dwExitCode) << Narrow(c.dll);
        std::vector<SKeyValue> values = Parse(r.output);
        std::vector<std::string> wanted(FACT_KEYS.begin(), FACT_KEYS.end() - 1);
        wanted.push_back("error");
        wanted.push_back("done");
        EXPECT_EQ(wanted, Keys(values)) << r.output;
        EXPECT_EQ(c.pszError, One(values, "error")) << Narrow(c.dll);
    }
}

TEST_F(VerifyHostTest, EncryptAndCheckGiveTheStatusAndTheCopyIsProtected)
{
    InstallAgentFiles();
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    const std::string body = "Attachment body, long enough for the header check to read 43 bytes.\r\n";
    WriteBytes(PathOf(L"report.doc"), body);

    ProcessResult r = RunHost(L"encrypt " + Quoted(PathOf(L"report.doc")) + L" " + Quoted(PathOf(L"copy.doc")));
    EXPECT_EQ(0u, r.dwExitCode) << r.errors;
    std::vector<SKeyValue> values = Parse(r.output);
    std::vector<std::string> wanted = FACT_KEYS;
    for (const char* pszKey : {"result", "status", "ms", "done"}) wanted.push_back(pszKey);
    EXPECT_EQ(wanted, Keys(values)) << r.output;  // no companion in DE-RUZ: no module lines
    EXPECT_EQ("1", One(values, "result"));
    EXPECT_EQ("0", One(values, "status"));
    EXPECT_TRUE(std::regex_match(One(values, "ms"), std::regex("[0-9]+")));
    EXPECT_EQ(StandInEncrypted(body), ReadBytes(PathOf(L"copy.doc")));

    // zmrIFF01's result as it is: the agent's copy is protected, the source is not, and a
    // missing file is no protected document either.
    const struct {
        const wchar_t* pszFile;
        const char* pszStatus;
    } checks[] = {{L"copy.doc", "1"}, {L"report.doc", "0"}, {L"missing.doc", "0"}};
    for (const auto& c : checks) {
        r = RunHost(L"check " + Quoted(PathOf(c.pszFile)));
        EXPECT_EQ(0u, r.dwExitCode) << Narrow(c.pszFile);
        values = Parse(r.output);
        EXPECT_EQ(c.pszStatus, One(values, "status")) << Narrow(c.pszFile);
        EXPECT_EQ("1", One(values, "done"));
    }

    // With no agent the call still ran: exit 0, the library's status.
    clsAgent.StopByEvent();
    r = RunHost(L"encrypt " + Quoted(PathOf(L"report.doc")) + L" " + Quoted(PathOf(L"again.doc")));
    EXPECT_EQ(0u, r.dwExitCode) << r.errors;
    values = Parse(r.output);
    EXPECT_EQ("0", One(values, "result"));
    EXPECT_NE("0", One(values, "status"));
}

TEST_F(VerifyHostTest, AdeLoadsTheKitsCompanionFromDeRuzWithItsDependencyBesideIt)
{
    InstallAgentFiles();
    // The kit's own builds, as install places them, not the tests' fakes.
    for (const wchar_t* pszName : {CompanionName(), DependencyName()}) {
        std::wstring from = BinDir() + L"\\verify\\" + pszName;
        std::wstring to = DeRuzDir() + L"\\" + pszName;
        ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << Narrow(from);
    }
    CCompanionRecording clsCalls(m_dir + L"\\calls.txt");
    CCompanionRecording clsEvents(m_dir + L"\\events.txt", FAKE_ZMRPE_EVENTS_VARIABLE);
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--policy .DOC; --serve")) << clsAgent.Output();
    WriteBytes(PathOf(L"report.doc"), "Attachment body, long enough for the header check to read 43 bytes.\r\n");

    ProcessResult r = RunHost(L"ade " + Quoted(PathOf(L"report.doc")) + L" " + Quoted(PathOf(L"copy.doc")));
    EXPECT_EQ(0u, r.dwExitCode) << r.errors;
    std::vector<SKeyValue> values = Parse(r.output);
    EXPECT_EQ("1", One(values, "result")) << r.output;
    EXPECT_EQ("0", One(values, "status"));
    std::vector<std::string> modules = All(values, "module");
    ASSERT_EQ(2u, modules.size()) << r.output;
    EXPECT_TRUE(SamePath(modules[0], DeRuzDir() + L"\\" + CompanionName())) << modules[0];
    EXPECT_TRUE(SamePath(modules[1], DeRuzDir() + L"\\" + DependencyName())) << modules[1];

    // Each policy access as a pair: nfpproc04 with its tick, then nfpproc05.
    std::vector<std::string> calls = clsCalls.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(0u, calls.size() % 2);
    for (size_t i = 0; i < calls.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_TRUE(std::regex_match(calls[i], std::regex("nfpproc04 [0-9]+"))) << calls[i];
        } else {
            EXPECT_EQ("nfpproc05", calls[i]);
        }
    }
    std::vector<std::string> events = clsEvents.Calls();
    ASSERT_LE(2u, events.size());
    EXPECT_EQ("attach", events[0]);
    EXPECT_EQ(0, _stricmp(("dependency " + Narrow(DeRuzDir() + L"\\" + DependencyName())).c_str(), events[1].c_str()))
        << events[1];
}

TEST_F(VerifyHostTest, MarkHoldsTheMarkerUntilALineComes)
{
    std::wstring file = PathOf(L"marked.doc");
    CInteractiveHost clsHost;
    ASSERT_TRUE(clsHost.Start(L"mark " + Quoted(file)));
    ASSERT_TRUE(clsHost.ReadUntil("held")) << clsHost.Output();
    std::vector<SKeyValue> values = Parse(clsHost.Output());
    EXPECT_EQ("0", One(values, "status03"));
    EXPECT_EQ("1", One(values, "held"));
    DWORD dwPid = strtoul(One(values, "pid").c_str(), NULL, 10);
    wchar_t szName[FILE_IN_USE_NAME_CCH];
    ASSERT_TRUE(FormatFileInUseEventName(dwPid, file.c_str(), szName));
    HANDLE hMarker = OpenEventW(SYNCHRONIZE, FALSE, szName);
    EXPECT_NE(nullptr, hMarker) << "no marker " << Narrow(szName) << " while held";
    if (hMarker != NULL) CloseHandle(hMarker);

    clsHost.Continue();
    DWORD dwExit = 0xFFFFFFFF;
    values = Parse(clsHost.Finish(&dwExit));
    EXPECT_EQ(0u, dwExit);
    EXPECT_EQ("0", One(values, "status04"));
    EXPECT_EQ("1", One(values, "done"));
    EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, FALSE, szName)) << "the marker outlived zmrIFF04";
}

TEST_F(VerifyHostTest, HoldMutexHoldsTheRequestMutexUntilALineComes)
{
    {
        // No agent, no mutex: said, and the host ends without waiting for a line.
        ProcessResult r = RunHost(L"hold-mutex");
        EXPECT_EQ(0u, r.dwExitCode);
        std::vector<SKeyValue> values = Parse(r.output);
        EXPECT_EQ("0", One(values, "held"));
        EXPECT_EQ(std::to_string(ERROR_FILE_NOT_FOUND), One(values, "error"));
    }
    InstallAgentFiles();
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    CHandle hMutex(OpenMutexW(SYNCHRONIZE, FALSE, AGENT_REQUEST_MUTEX_NAME));
    ASSERT_NE(nullptr, hMutex.Get());

    CInteractiveHost clsHost;
    ASSERT_TRUE(clsHost.Start(L"hold-mutex"));
    ASSERT_TRUE(clsHost.ReadUntil("held")) << clsHost.Output();
    EXPECT_EQ("1", One(Parse(clsHost.Output()), "held"));
    // Owned by the host: this process cannot take it now.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(hMutex.Get(), 0));

    clsHost.Continue();
    DWORD dwExit = 0xFFFFFFFF;
    std::vector<SKeyValue> values = Parse(clsHost.Finish(&dwExit));
    EXPECT_EQ(0u, dwExit);
    EXPECT_EQ("1", One(values, "done"));
    // Released, not abandoned.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(hMutex.Get(), 0));
    ReleaseMutex(hMutex.Get());
}

TEST_F(VerifyHostTest, TimingGivesTimesPerCallOfBothExportsAndTheirFloors)
{
    InstallAgentFiles();
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    const std::string body = "Attachment body, long enough for the header check to read 43 bytes.\r\n";
    WriteBytes(PathOf(L"report.doc"), body);

    const struct {
        const wchar_t* pszCalls;
        const char* pszMade;  // whole rounds of at most seven
    } cases[] = {{L"3", "3"}, {L"10", "7"}, {L"14", "14"}};
    for (const auto& c : cases) {
        ProcessResult r = RunHost(L"timing " + Quoted(PathOf(L"report.doc")) + L" " + Quoted(PathOf(L"copy.doc")) +
                                  L" " + c.pszCalls);
        EXPECT_EQ(0u, r.dwExitCode) << r.errors;
        std::vector<SKeyValue> values = Parse(r.output);
        std::vector<std::string> wanted = FACT_KEYS;
        for (const char* pszKey : {"iff01.ms-per-call", "iff01.floor-ms-per-call", "iff02.ms-per-call",
                                   "iff02.floor-ms-per-call", "calls", "done"}) {
            wanted.push_back(pszKey);
        }
        EXPECT_EQ(wanted, Keys(values)) << r.output;
        for (size_t i = FACT_KEYS.size(); i + 2 < wanted.size(); ++i) {
            EXPECT_TRUE(std::regex_match(One(values, wanted[i]), std::regex("[0-9]+\\.[0-9]{4}")))
                << wanted[i] << "=" << One(values, wanted[i]);
        }
        EXPECT_EQ(c.pszMade, One(values, "calls"));
        // The last call of the destination was the floor's plain copy.
        EXPECT_EQ(body, ReadBytes(PathOf(L"copy.doc")));
    }
}

}  // namespace
