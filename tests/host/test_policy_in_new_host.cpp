// The ADE policy that a new host process gets when the cache cannot take the master's copy
// or the master does not load: each case first through zedctl policy, which must change
// nothing and foretell the host, then in a fresh host process (adeprobe) through the DLL
// with the fake companion library, for a listed and an unlisted extension.
#include "support/FakeCompanion.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "common/Handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

const char UNAVAILABLE_ALERT[] = "IFERR_POLICY_UNAVAILABLE (4106)";

// What zmrIFF05 answers in a new host for a source with an extension.
enum Answer {
    ANSWER_LIST,         // from the list
    ANSWER_NO_LIST,      // 4105 for everything
    ANSWER_UNAVAILABLE,  // 4106 for everything
};

struct SZedctlAnswer {
    Answer eAnswer = ANSWER_NO_LIST;
    std::string list;  // ANSWER_LIST: the list as zedctl shows it
    bool bFound = false;
};

// The "list" line of zedctl policy.
SZedctlAnswer ParseZedctl(const std::string& output)
{
    SZedctlAnswer st;
    for (const std::string& line : Lines(output)) {
        if (line.rfind("list    ", 0) != 0) continue;
        st.bFound = true;
        std::string rest = line.substr(8);
        if (rest.rfind("none:", 0) == 0) {
            st.eAnswer = ANSWER_UNAVAILABLE;
        } else if (rest.rfind("empty:", 0) == 0) {
            st.eAnswer = ANSWER_NO_LIST;
        } else {
            st.eAnswer = ANSWER_LIST;
            st.list = rest.substr(0, rest.find("  ("));
        }
    }
    return st;
}

// The host's line for a missing source with that extension: a target goes on to the
// request, which finds no source.
std::string HostLine(Answer eAnswer, const std::string& list, const std::string& ext)
{
    if (eAnswer == ANSWER_UNAVAILABLE) return "iff05 0 4106";
    if (eAnswer == ANSWER_LIST && list.find(ext + ";") != std::string::npos) return "iff05 0 4101";
    return "iff05 0 4105";
}

// Everything of a file that a host or zedctl could change.
std::string Snapshot(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA stData = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &stData)) return "missing";
    // A folder's time changes with what is made in it: zedctl may try whether it can be written.
    if (stData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::to_string(stData.dwFileAttributes) + " folder";
    std::string snapshot = std::to_string(stData.dwFileAttributes) + " " +
                           std::to_string(stData.ftLastWriteTime.dwLowDateTime) + " " +
                           std::to_string(stData.ftLastWriteTime.dwHighDateTime) + " ";
    // A file held without read sharing by the test itself is read through no other handle.
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL));
    return hFile.Holds() ? snapshot + ReadBytes(path) : snapshot + "held";
}

size_t CountAlerts()
{
    std::vector<LogLine> log = ReadLog();
    return std::count_if(log.begin(), log.end(), [](const LogLine& line) {
        return line.chLevel == 'A' && line.message.find(UNAVAILABLE_ALERT) != std::string::npos;
    });
}

class PolicyInNewHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        m_dir = ScratchDir(L"policy_new_host");
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring PathOf(const std::wstring& name) const { return m_dir + L"\\" + name; }
    std::wstring Call(const std::wstring& source) const
    {
        return L" call " + Quoted(PathOf(source)) + L" " + Quoted(PathOf(L"out.bin"));
    }

    std::wstring m_dir;
};

enum PolicySetup {
    PLANTED_CACHE_HELD,      // another list planted today, held open without write sharing
    DRMTMP_MISSING,          // no cache folder
    DRMTMP_A_FILE,           // a file where the cache folder belongs
    CUT_COPY_HELD,           // the master's copy cut short, held open: it cannot be written
    MASTER_MISSING,          // an older cache of another list and no master
    MASTER_CORRUPT,          // the master fails its checks; no cache
    MASTER_CORRUPT_PLANTED,  // the same, and another list planted in the cache today
    MASTER_HELD,             // the master held open without sharing; another list planted in the cache
    MASTER_HELD_VALID_COPY,  // the same, while the cache is the master's copy from today
    MASTER_DENIED,           // the master's access list lets the user not read it; a planted cache
    CACHE_CUT_SHORT,         // the copy cut short, as by a host killed while copying
    NO_MASTER_AT_ALL,        // neither file
};

TEST_F(PolicyInNewHostTest, ZedctlForetellsTheHostAndNeitherChangesTheMaster)
{
    const struct {
        const char* pszLabel;
        PolicySetup eSetup;
        Answer eAnswer;
        const char* pszList;    // ANSWER_LIST
        const char* pszZedctl;  // a part of zedctl's report
        size_t cPairs;          // the companion library's access pairs in the host
    } cases[] = {
        {"planted cache held", PLANTED_CACHE_HELD, ANSWER_LIST, ".DOC;",
         "the master itself, as the copy over the cache fails", 2},
        {"drmtmp missing", DRMTMP_MISSING, ANSWER_LIST, ".DOC;", "the cache cannot be written (the folder", 2},
        {"drmtmp a file", DRMTMP_A_FILE, ANSWER_LIST, ".DOC;", "is a file, not a folder): the library loads the master",
         2},
        {"the master's copy cut short, held", CUT_COPY_HELD, ANSWER_LIST, ".DOC;",
         "the cache cannot be written (the cache cannot be opened for writing", 2},
        {"master missing", MASTER_MISSING, ANSWER_LIST, ".XLS;", "from    the cache, as it is", 2},
        {"master corrupt", MASTER_CORRUPT, ANSWER_UNAVAILABLE, "", "IFERR_POLICY_UNAVAILABLE (4106)", 2},
        {"master corrupt, a planted cache", MASTER_CORRUPT_PLANTED, ANSWER_UNAVAILABLE, "",
         "IFERR_POLICY_UNAVAILABLE (4106)", 2},
        // A cache that cannot be compared with the master decides nothing, not even the
        // master's own copy.
        {"master held without sharing, a planted cache", MASTER_HELD, ANSWER_UNAVAILABLE, "",
         "the master cannot be read", 2},
        {"master held, the cache its copy", MASTER_HELD_VALID_COPY, ANSWER_UNAVAILABLE, "", "the master cannot be read",
         2},
        {"master denied by its access list, a planted cache", MASTER_DENIED, ANSWER_UNAVAILABLE, "",
         "the master cannot be read", 2},
        {"cache cut short", CACHE_CUT_SHORT, ANSWER_LIST, ".DOC;", "from    the master, copied over the cache", 2},
        {"no master at all", NO_MASTER_AT_ALL, ANSWER_NO_LIST, "", "every zmrIFF05 answers IFERR_NOT_TARGET", 2},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        ASSERT_TRUE(InstallFakeCompanion()) << c.pszLabel;
        ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;")) << c.pszLabel;
        ASSERT_TRUE(SetLastWriteTime(AdeMasterPath(), LocalDateAsUtc(-30))) << c.pszLabel;
        const std::string genuine = ReadBytes(AdeMasterPath());
        const std::wstring cacheFolder = DeRuzDir() + L"\\drmtmp";
        CHandle hHolder;
        switch (c.eSetup) {
            case PLANTED_CACHE_HELD:
            case MASTER_CORRUPT_PLANTED:
            case MASTER_HELD:
            case MASTER_DENIED:
                WriteBytes(AdeCachePath(), PlantedPlainStore(genuine, L".EXE;"));
                ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(0)));
                break;
            case CUT_COPY_HELD:
                WriteBytes(AdeCachePath(), genuine.substr(0, genuine.size() - 7));
                ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(-1)));
                break;
            case MASTER_HELD_VALID_COPY:
                WriteBytes(AdeCachePath(), genuine);
                ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(0)));
                break;
            case CACHE_CUT_SHORT:
                WriteBytes(AdeCachePath(), genuine.substr(0, genuine.size() - 7));
                ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(0)));
                break;
            case MASTER_MISSING:
                ASSERT_TRUE(WriteAdeStore(AdeCachePath(), L".XLS;"));
                ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(-1)));
                break;
            default:
                break;
        }
        if (c.eSetup == DRMTMP_MISSING || c.eSetup == DRMTMP_A_FILE) {
            ASSERT_TRUE(RemoveDirectoryW(cacheFolder.c_str()));
        }
        if (c.eSetup == DRMTMP_A_FILE) WriteBytes(cacheFolder, "not a folder");
        if (c.eSetup == MASTER_CORRUPT || c.eSetup == MASTER_CORRUPT_PLANTED)
            WriteBytes(AdeMasterPath(), CorruptedBlock(genuine));
        if (c.eSetup == MASTER_MISSING || c.eSetup == NO_MASTER_AT_ALL) DeleteFileW(AdeMasterPath().c_str());
        if (c.eSetup == PLANTED_CACHE_HELD || c.eSetup == CUT_COPY_HELD) {
            // Another user's process reads it and lets no one write it.
            hHolder.Reset(
                CreateFileW(AdeCachePath().c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
            ASSERT_TRUE(hHolder.Holds()) << c.pszLabel;
        }
        // zedctl cannot take an import hook from here: for the access list it meets the
        // master held without sharing, which fails its open as the access list does.
        if (c.eSetup == MASTER_HELD || c.eSetup == MASTER_HELD_VALID_COPY || c.eSetup == MASTER_DENIED) {
            hHolder.Reset(CreateFileW(AdeMasterPath().c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL));
            ASSERT_TRUE(hHolder.Holds()) << c.pszLabel;
        }
        std::string masterBefore = Snapshot(AdeMasterPath());
        const std::string cacheBefore = Snapshot(AdeCachePath());
        const std::string folderBefore = Snapshot(cacheFolder);

        ProcessResult z = RunProgramSplit(L"zedctl.exe", L"policy");
        SZedctlAnswer stZedctl = ParseZedctl(z.output);
        ASSERT_TRUE(stZedctl.bFound) << c.pszLabel << ": " << z.output << z.errors;
        EXPECT_EQ(c.eAnswer, stZedctl.eAnswer) << c.pszLabel << ": " << z.output;
        EXPECT_EQ(c.pszList, stZedctl.list) << c.pszLabel << ": " << z.output;
        EXPECT_NE(std::string::npos, z.output.find(c.pszZedctl)) << c.pszLabel << ": " << z.output;
        // 1: no master, not configured; 5: a master that does not load.
        const DWORD dwExit = c.eAnswer == ANSWER_LIST ? 0u : c.eAnswer == ANSWER_NO_LIST ? 1u : 5u;
        EXPECT_EQ(dwExit, z.dwExitCode) << c.pszLabel;
        EXPECT_EQ(masterBefore, Snapshot(AdeMasterPath())) << c.pszLabel << ": zedctl changed the master";
        EXPECT_EQ(cacheBefore, Snapshot(AdeCachePath())) << c.pszLabel << ": zedctl changed the cache";
        EXPECT_EQ(folderBefore, Snapshot(cacheFolder)) << c.pszLabel << ": zedctl changed the cache folder";

        if (c.eSetup == MASTER_DENIED) {
            hHolder.Close();  // the host meets the access list itself
            masterBefore = Snapshot(AdeMasterPath());
        }
        CCompanionRecording clsCalls(PathOf(L"calls.txt"));
        ProcessResult h =
            RunProgram(L"adeprobe.exe", std::wstring(c.eSetup == MASTER_DENIED ? L"watch deny" : L"watch") +
                                            Call(L"x.DOC") + Call(L"x.EXE") + Call(L"noext"));
        EXPECT_EQ(0u, h.dwExitCode) << c.pszLabel << ": " << h.output;
        // zedctl's answer is the host's.
        EXPECT_EQ(std::vector<std::string>({HostLine(stZedctl.eAnswer, stZedctl.list, ".DOC"),
                                            HostLine(stZedctl.eAnswer, stZedctl.list, ".EXE"), "iff05 0 4104"}),
                  Lines(h.output))
            << c.pszLabel;
        EXPECT_EQ(std::vector<std::string>(
                      {HostLine(c.eAnswer, c.pszList, ".DOC"), HostLine(c.eAnswer, c.pszList, ".EXE"), "iff05 0 4104"}),
                  Lines(h.output))
            << c.pszLabel;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(PathOf(L"out.bin").c_str()))
            << c.pszLabel << ": nothing copied";
        // One refresh in pairs, each touch of either file inside one; the later calls of
        // the minute try no other.
        size_t cPairs = 0, cTouches = 0;
        bool bInPair = false;
        for (const std::string& call : clsCalls.Calls()) {
            if (call.rfind("touch ", 0) == 0) {
                ++cTouches;
                EXPECT_TRUE(bInPair) << c.pszLabel << ": " << call << " outside a pair";
                continue;
            }
            bool bStart = call.rfind("nfpproc04 ", 0) == 0;
            EXPECT_TRUE(bStart ? !bInPair : (bInPair && call == "nfpproc05")) << c.pszLabel << ": " << call;
            bInPair = bStart;
            if (bStart) ++cPairs;
        }
        EXPECT_FALSE(bInPair) << c.pszLabel;
        EXPECT_EQ(c.cPairs, cPairs) << c.pszLabel;
        EXPECT_GT(cTouches, 0u) << c.pszLabel << ": the watch saw the refresh";
        EXPECT_EQ(c.eAnswer == ANSWER_UNAVAILABLE ? 1u : 0u, CountAlerts()) << c.pszLabel;

        EXPECT_EQ(masterBefore, Snapshot(AdeMasterPath())) << c.pszLabel << ": the host changed the master";
        hHolder.Close();
        DeleteFileW(cacheFolder.c_str());
    }
}

TEST_F(PolicyInNewHostTest, CacheCutShortByAHostKilledWhileCopyingIsReplacedByTheNext)
{
    ASSERT_TRUE(InstallFakeCompanion());
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
    const std::string master = ReadBytes(AdeMasterPath());

    ProcessResult killed = RunProgram(L"adeprobe.exe", L"diecopying" + Call(L"x.DOC"));
    ASSERT_EQ(9u, killed.dwExitCode) << killed.output;
    EXPECT_EQ("", killed.output) << "it died before answering";
    const std::string cut = ReadBytes(AdeCachePath());
    ASSERT_EQ(master.substr(0, master.size() / 2), cut) << "the cache is cut short, and from today";

    ProcessResult z = RunProgramSplit(L"zedctl.exe", L"policy");
    SZedctlAnswer stZedctl = ParseZedctl(z.output);
    EXPECT_EQ(ANSWER_LIST, stZedctl.eAnswer) << z.output;
    EXPECT_EQ(".DOC;", stZedctl.list) << z.output;
    EXPECT_NE(std::string::npos, z.output.find("from    the master, copied over the cache")) << z.output;
    EXPECT_EQ(cut, ReadBytes(AdeCachePath())) << "zedctl changed the cache";

    ProcessResult h = RunProgram(L"adeprobe.exe", Call(L"x.DOC") + Call(L"x.EXE"));
    EXPECT_EQ(0u, h.dwExitCode) << h.output;
    EXPECT_EQ(std::vector<std::string>({HostLine(stZedctl.eAnswer, stZedctl.list, ".DOC"),
                                        HostLine(stZedctl.eAnswer, stZedctl.list, ".EXE")}),
              Lines(h.output));
    EXPECT_EQ(std::vector<std::string>({"iff05 0 4101", "iff05 0 4105"}), Lines(h.output));
    EXPECT_EQ(master, ReadBytes(AdeCachePath())) << "the next host replaced it";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(PathOf(L"out.bin").c_str())) << "nothing copied";
    EXPECT_EQ(0u, CountAlerts());
}

TEST_F(PolicyInNewHostTest, MasterCopiedOnceForThreeHostsInARow)
{
    // A master the agent wrote days ago: the copy has its date, and is still not made again.
    ASSERT_TRUE(InstallFakeCompanion());
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
    ASSERT_TRUE(SetLastWriteTime(AdeMasterPath(), LocalDateAsUtc(-3)));
    const std::string master = ReadBytes(AdeMasterPath());
    CCompanionRecording clsCalls(PathOf(L"calls.txt"));
    for (int nHost = 0; nHost < 3; ++nHost) {
        ProcessResult h = RunProgram(L"adeprobe.exe", L"watch" + Call(L"x.DOC") + Call(L"x.EXE"));
        EXPECT_EQ(0u, h.dwExitCode) << nHost << ": " << h.output;
        EXPECT_EQ(std::vector<std::string>({"iff05 0 4101", "iff05 0 4105"}), Lines(h.output)) << nHost;
    }
    const std::vector<std::string> calls = clsCalls.Calls();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), std::string("touch CopyFileW cachePolADE.dat")));
    EXPECT_EQ(6, std::count_if(calls.begin(), calls.end(),
                               [](const std::string& call) { return call.rfind("nfpproc04 ", 0) == 0; }))
        << "two access pairs in each host";
    EXPECT_EQ(master, ReadBytes(AdeCachePath()));
    EXPECT_EQ(0u, CountAlerts());
}

}  // namespace
