// 32-bit and 64-bit programs side by side, as on 64-bit Windows. The request area, its
// slots, names and events are the same bytes for both widths, so one stand-in of either
// width serves hosts of both at once, also one that grants users the least rights; both libraries classify the same
// system, each loads the companion library of its own width, and both write one day's log. The other width's programs
// come from the bin folder of its build tree (ZED_PEER_BIN).
#include "agent/AgentContract.h"
#include "agent/EncAreaView.h"
#include "common/Handles.h"
#include "common/LogReader.h"
#include "support/AgentSim.h"
#include "support/ObjectSecurity.h"
#include "support/RequestChannel.h"
#include "support/Requesters.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

const std::string SOURCE_BYTES = "Figures of an attachment sent from a host of either width, over 43 bytes long.\r\n";

class MixedWidthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(PeerBinDir().empty()) << "ZED_PEER_BIN names no folder";
        ResetDeRuz();
        m_source = ScratchDir(L"mixed") + L"\\attachment.doc";
        WriteBytes(m_source, SOURCE_BYTES);
    }
    void TearDown() override { ResetDeRuz(); }

    // The bin folder of the programs of a width.
    static std::wstring BinOf(int nWidth)
    {
        const int nOwnWidth = sizeof(void*) * 8;
        return nWidth == nOwnWidth ? BinDir() : PeerBinDir();
    }

    std::wstring m_source;
};

TEST_F(MixedWidthTest, OneStandInServesHostsOfBothWidthsAtOnceEachRequestOnce)
{
    const int THREADS = 4, REQUESTS_PER_THREAD = 15;
    const struct {
        const char* pszLabel;
        int nAgentWidth;
        int nHosts32;
        int nHosts64;
    } cases[] = {
        {"64-bit stand-in, 32-bit and 64-bit hosts", 64, 3, 3},
        {"32-bit stand-in, 64-bit hosts", 32, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve", 30000, BinOf(c.nAgentWidth))) << clsAgent.Output();

        // Each host copies into a folder of its own, named after its width.
        std::vector<SRequesterProcess> processes;
        std::map<std::string, int> widthOfFolder;
        for (int nWidth : {32, 64}) {
            for (int i = 0; i < (nWidth == 32 ? c.nHosts32 : c.nHosts64); ++i) {
                std::wstring dir = ScratchDir(L"mixed_w" + std::to_wstring(nWidth) + L"_" + std::to_wstring(i));
                processes.push_back({BinOf(nWidth) + L"\\requester.exe", dir});
                widthOfFolder[Narrow(dir)] = nWidth;
            }
        }
        std::vector<ProcessResult> results =
            RunRequestersAtOnce(clsAgent, processes, THREADS, REQUESTS_PER_THREAD, m_source);
        for (size_t p = 0; p < processes.size(); ++p) {
            EXPECT_EQ(0u, results[p].dwExitCode) << Narrow(processes[p].exe) << ": " << results[p].output;
            EXPECT_EQ(AllAnswered(THREADS, REQUESTS_PER_THREAD), results[p].output) << Narrow(processes[p].exe);
        }

        CRequestArea clsArea;
        ASSERT_TRUE(clsArea.Open());
        for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) {
            EXPECT_EQ(ENC_SLOT_FREE, clsArea.SlotState(dwSlot)) << "slot " << dwSlot;
        }
        ASSERT_TRUE(clsAgent.StopByEvent());

        // Every slot as the stand-in read it: the fields where the library of each width wrote them.
        const size_t cPerHost = THREADS * REQUESTS_PER_THREAD;
        std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
        std::set<std::string> targets;
        std::map<std::string, size_t> takenPerFolder;
        for (const TakenRequest& request : taken) {
            targets.insert(request.target);
            ++takenPerFolder[request.target.substr(0, request.target.find_last_of('\\'))];
            EXPECT_EQ("requester.exe", request.host);
            EXPECT_EQ(0u, request.dwStatus);
            EXPECT_EQ("", request.extra);
            EXPECT_EQ(0u, request.reply.rfind("ZMRFA.ENC_", 0)) << request.reply;
        }
        EXPECT_EQ(processes.size() * cPerHost, taken.size());
        EXPECT_EQ(taken.size(), targets.size()) << "a request was served twice";
        for (const auto& folder : widthOfFolder) {
            EXPECT_EQ(cPerHost, takenPerFolder[folder.first]) << folder.second << "-bit host " << folder.first;
        }
    }
}

// An agent that gives users only the rights a host needs on its request objects (waiting
// for and releasing the mutex, signalling the event, reading and writing the area) and no
// right to change their access lists, take them over or delete them, serves hosts of both
// widths. Wine enforces no access list, so the lists the stand-in set are read back too; a
// host that asked for more than it was granted would fail on Windows only.
TEST_F(MixedWidthTest, AnAgentThatGrantsUsersTheLeastRightsServesHostsOfBothWidths)
{
    const struct {
        const wchar_t* pszName;
        HANDLE (*pfnOpen)(const wchar_t*);
        DWORD dwAll;
        DWORD dwUsers;
    } objects[] = {
        {AGENT_REQUEST_EVENT_NAME, [](const wchar_t* psz) { return OpenEventW(READ_CONTROL, FALSE, psz); },
         EVENT_ALL_ACCESS, SYNCHRONIZE | EVENT_MODIFY_STATE},
        {AGENT_REQUEST_MUTEX_NAME, [](const wchar_t* psz) { return OpenMutexW(READ_CONTROL, FALSE, psz); },
         MUTEX_ALL_ACCESS, SYNCHRONIZE},
        {AGENT_REQUEST_AREA_NAME, [](const wchar_t* psz) { return OpenEncAreaMapping(READ_CONTROL, psz); },
         FILE_MAP_ALL_ACCESS, FILE_MAP_READ | FILE_MAP_WRITE},
    };
    for (int nAgentWidth : {32, 64}) {
        SCOPED_TRACE(std::to_string(nAgentWidth) + "-bit stand-in");
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve --minimal-rights", 30000, BinOf(nAgentWidth))) << clsAgent.Output();
        for (const auto& o : objects) {
            SCOPED_TRACE(Narrow(o.pszName));
            CHandle hObject(o.pfnOpen(o.pszName));
            ASSERT_TRUE(hObject.Holds()) << GetLastError();
            std::vector<SAceEntry> entries;
            bool bProtected = false;
            ASSERT_TRUE(ReadDacl(hObject.Get(), &entries, &bProtected)) << "a null DACL lets everyone in";
            EXPECT_TRUE(bProtected);
            std::map<std::string, DWORD> granted;
            for (const SAceEntry& entry : entries) {
                EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, entry.bType) << entry.sid;
                EXPECT_EQ(0, entry.bFlags) << entry.sid;
                granted[entry.sid] |= entry.dwMask;
            }
            EXPECT_EQ(3u, entries.size());
            const std::map<std::string, DWORD> expected = {
                {"S-1-5-18", o.dwAll}, {"S-1-5-32-544", o.dwAll}, {"S-1-5-11", o.dwUsers}};
            EXPECT_EQ(expected, granted);
            EXPECT_EQ(0u, granted["S-1-5-11"] & (WRITE_DAC | WRITE_OWNER | DELETE)) << "users cannot take it over";
        }

        const int THREADS = 2, REQUESTS_PER_THREAD = 5;
        std::vector<SRequesterProcess> processes;
        for (int nWidth : {32, 64}) {
            processes.push_back(
                {BinOf(nWidth) + L"\\requester.exe", ScratchDir(L"least_rights_w" + std::to_wstring(nWidth))});
        }
        std::vector<ProcessResult> results =
            RunRequestersAtOnce(clsAgent, processes, THREADS, REQUESTS_PER_THREAD, m_source);
        for (size_t p = 0; p < processes.size(); ++p) {
            EXPECT_EQ(0u, results[p].dwExitCode) << Narrow(processes[p].exe) << ": " << results[p].output;
            EXPECT_EQ(AllAnswered(THREADS, REQUESTS_PER_THREAD), results[p].output) << Narrow(processes[p].exe);
        }
        ASSERT_TRUE(clsAgent.StopByEvent());
        EXPECT_TRUE(clsAgent.Output().find(", users with the least rights\r\n") != std::string::npos)
            << clsAgent.Output();
    }
}

// The tests run in a 64-bit prefix, as on 64-bit Windows: a 32-bit host runs there under
// WOW64 and sees the native architecture, so both libraries classify the same 64-bit system.
TEST_F(MixedWidthTest, BothLibrariesClassifyTheSame64BitSystem)
{
    ProcessResult r32 = RunProgram(BinOf(32) + L"\\zedctl.exe", L"os");
    ProcessResult r64 = RunProgram(BinOf(64) + L"\\zedctl.exe", L"os");
    EXPECT_EQ(0u, r32.dwExitCode) << r32.output;
    EXPECT_EQ(0u, r64.dwExitCode) << r64.output;
    EXPECT_EQ(r64.output, r32.output);
    EXPECT_NE(std::string::npos, r32.output.find("64-bit      yes\r\n")) << r32.output;
}

// Each library loads the companion library of its own width from the DE-RUZ folder and
// never the other's: a 64-bit process cannot load a 32-bit DLL. Without its own file a host
// logs the failed load with that file's name, and the refresh goes on.
TEST_F(MixedWidthTest, EachLibraryLoadsTheCompanionLibraryOfItsOwnWidth)
{
    const std::map<int, std::wstring> companionOfWidth = {{32, AGENT_COMPANION_DLL_32}, {64, AGENT_COMPANION_DLL_64}};
    const struct {
        const char* pszLabel;
        std::vector<int> installed;  // the widths whose fake lies there under its file name
    } cases[] = {
        {"none", {}},
        {"ZMRPE.dll only", {32}},
        {"ZMRPE64.dll only", {64}},
        {"both", {32, 64}},
    };
    for (const auto& c : cases) {
        for (int nHostWidth : {32, 64}) {
            std::string label = std::string(c.pszLabel) + ", " + std::to_string(nHostWidth) + "-bit host";
            ResetDeRuz();
            WriteDebugIni(L"1");
            for (int nWidth : c.installed) {
                ASSERT_TRUE(CopyFileW((BinOf(nWidth) + L"\\fakezmrpe.dll").c_str(),
                                      (DeRuzDir() + L"\\" + companionOfWidth.at(nWidth)).c_str(), FALSE))
                    << label;
            }
            // The first zmrIFF05 of the process refreshes the policy; the file is no target.
            RunProgram(BinOf(nHostWidth) + L"\\zedctl.exe", L"ade C:\\mixed\\a.txt C:\\mixed\\b.txt");

            const std::string path = Narrow(DeRuzDir() + L"\\" + companionOfWidth.at(nHostWidth));
            const bool bOwnInstalled =
                std::find(c.installed.begin(), c.installed.end(), nHostWidth) != c.installed.end();
            size_t cLoaded = 0, cFailed = 0, cRefreshes = 0;
            for (const LogLine& line : ReadLog()) {
                if (line.message.rfind("CIFZmrpe::CheckAndLoadDLL() -> END. LoadLibrary(" + path + ") success.", 0) ==
                    0)
                    ++cLoaded;
                if (line.chLevel == 'E' &&
                    line.message.rfind("CIFZmrpe::CheckAndLoadDLL() -> LoadLibrary(" + path + ") fails!", 0) == 0)
                    ++cFailed;
                if (line.message.find("LoadLibrary(") != std::string::npos) {
                    EXPECT_NE(std::string::npos, line.message.find(path)) << label << ": " << line.message;
                }
                if (line.message.rfind("CPolicyListEx::RefreshAdeList() -> m_clsPolicyFuncsEx.LoadADEPolicy()", 0) == 0)
                    ++cRefreshes;
            }
            // Loaded once for good; or tried at each of the refresh's four notifications.
            EXPECT_EQ(bOwnInstalled ? 1u : 0u, cLoaded) << label;
            EXPECT_EQ(bOwnInstalled ? 0u : 4u, cFailed) << label;
            EXPECT_EQ(1u, cRefreshes) << label;
        }
    }
}

// Hosts of both widths write one day's log at once, as an administrator reads it: one file,
// every record whole, each call's records complete.
TEST_F(MixedWidthTest, HostsOfBothWidthsWriteOneLogFileAtOnceEveryRecordWhole)
{
    const std::wstring file = ScratchDir(L"mixed_log") + L"\\protected.doc";
    WriteBytes(file, "<## ZEMRA DRM FILE - VER1.00 ##>" + std::string(32, 'p'));
    const int PROCESSES_PER_WIDTH = 3, THREADS = 2, CALLS = 150;

    // What one call writes, for each width: the same messages.
    std::map<int, std::vector<std::string>> callMessages;
    for (int nWidth : {32, 64}) {
        ResetDeRuz();
        WriteDebugIni(L"1");
        ProcessResult r = RunProgram(BinOf(nWidth) + L"\\logload.exe", L"1 1 " + Quoted(file));
        ASSERT_EQ(0u, r.dwExitCode) << r.output;
        std::map<std::string, std::vector<std::string>> threads = MessagesByThread(ReadLog());
        ASSERT_EQ(1u, threads.size()) << nWidth << "-bit";
        callMessages[nWidth] = threads.begin()->second;
    }
    ASSERT_FALSE(callMessages[64].empty());
    ASSERT_EQ(callMessages[32], callMessages[64]);
    const std::vector<std::string>& messages = callMessages[64];

    ResetDeRuz();
    WriteDebugIni(L"1");
    std::vector<SProgramRun> runs;
    for (int nWidth : {32, 64}) {
        for (int p = 0; p < PROCESSES_PER_WIDTH; ++p) {
            runs.push_back({BinOf(nWidth) + L"\\logload.exe",
                            std::to_wstring(THREADS) + L" " + std::to_wstring(CALLS) + L" " + Quoted(file)});
        }
    }
    for (const ProcessResult& r : RunProgramsAtOnce(runs, 300000)) ASSERT_EQ(0u, r.dwExitCode) << r.output;

    const size_t cCalls = runs.size() * THREADS * CALLS;
    std::vector<LogLine> lines = ReadLog();
    EXPECT_EQ(cCalls * messages.size(), lines.size());
    size_t cWhole = 0, cStarts = 0;
    for (const LogLine& line : lines) {
        if (line.eKind == LOGPIECE_RECORD) ++cWhole;
        if (line.message == "zmrIFF01 start") ++cStarts;
    }
    EXPECT_EQ(lines.size(), cWhole);
    EXPECT_EQ(cCalls, cStarts);
    // Each writing thread's records come in the order of its calls, each call's trail complete.
    std::map<std::string, std::vector<std::string>> threads = MessagesByThread(lines);
    EXPECT_EQ(runs.size() * THREADS, threads.size());
    for (const auto& thread : threads) {
        ASSERT_EQ(CALLS * messages.size(), thread.second.size()) << thread.first;
        for (size_t i = 0; i < thread.second.size(); ++i) {
            ASSERT_EQ(messages[i % messages.size()], thread.second[i]) << thread.first << " record " << i;
        }
    }
    std::vector<std::wstring> files = LogFiles();
    ASSERT_EQ(1u, files.size());
    ProcessResult r = RunProgramSplit(BinOf(32) + L"\\zedctl.exe", L"log --check " + Quoted(files[0]));
    EXPECT_EQ(0u, r.dwExitCode) << r.output << r.errors;
}

}  // namespace
