// zedctl ade and zedctl policy as people run them: zmrIFF05 with its outcome by name, and
// the extension list the library would build, shown without changing the policy files.
#include "support/AgentSim.h"
#include "support/RequestChannel.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The result of the call is not looked at: the structure starts as zeros, so a path that does not
// exist gives a zero time. A cache that is missing before and after a run therefore compares as
// unchanged.
FILETIME LastWrite(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA stData = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &stData);
    return stData.ftLastWriteTime;
}

class ZedctlAdeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        m_dir = ScratchDir(L"zedctl_ade");
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring PathOf(const std::wstring& name) const { return m_dir + L"\\" + name; }

    std::wstring m_dir;
};

TEST_F(ZedctlAdeTest, AdeTellsTheOutcomeOfZmrIFF05ByName)
{
    InstallAgentFiles();
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--policy .DOC; --serve")) << clsAgent.Output();
    WriteBytes(PathOf(L"report.doc"), "Attachment body, long enough for the header check to read 43 bytes.\r\n");
    WriteBytes(PathOf(L"notes.txt"), "not a target");
    const struct {
        const wchar_t* pszSource;
        DWORD dwExit;
        std::string output;
        const char* pszError;
    } cases[] = {
        {L"report.doc", 0, "zmrIFF05 -> 1 IFERR_SUCCESS (0): success\r\n", ""},
        {L"notes.txt", 4,
         "zmrIFF05 -> 0 IFERR_NOT_TARGET (4105): the extension is not in the automatic-encryption list\r\n",
         "is not an automatic-encryption target; nothing was copied"},
        {L"noext", 4,
         "zmrIFF05 -> 0 IFERR_NO_EXTENSION (4104): the source path has no extension, or no folder and no base name\r\n",
         "is not an automatic-encryption target; nothing was copied"},
        {L"missing.doc", 5, "zmrIFF05 -> 0 IFERR_FILE_NOT_FOUND (4101): the source file does not exist\r\n",
         "nothing was copied to"},
    };
    for (const auto& c : cases) {
        const std::wstring copy = PathOf(std::wstring(L"copy-") + c.pszSource);
        ProcessResult r = Zedctl(L"ade " + Quoted(PathOf(c.pszSource)) + L" " + Quoted(copy));
        EXPECT_EQ(c.dwExit, r.dwExitCode) << Narrow(c.pszSource);
        // A placed request is said, with the agent's time, before the outcome.
        std::string outcome = r.output;
        if (c.dwExit == 0) {
            std::smatch m;
            EXPECT_TRUE(
                std::regex_search(outcome, m,
                                  std::regex("^(request placed in slot [0-9]+; waiting for the agent [^\\r]*\\r\\n"
                                             "the agent answered after [0-9]+\\.[0-9] s|request placed; the "
                                             "agent answered within [0-9]+\\.[0-9] s)\\r\\n")))
                << r.output;
            if (!m.empty()) outcome = m.suffix();
        }
        EXPECT_EQ(c.output, outcome) << Narrow(c.pszSource);
        if (c.dwExit == 0) {
            EXPECT_EQ("", r.errors);
            EXPECT_EQ(StandInEncrypted(ReadBytes(PathOf(c.pszSource))), ReadBytes(copy));
        } else {
            EXPECT_TRUE(Has(r.errors, c.pszError)) << Narrow(c.pszSource) << ": " << r.errors;
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(copy.c_str())) << Narrow(c.pszSource);
        }
    }
    for (const wchar_t* pszArgs : {L"ade", L"ade a.doc", L"ade a.doc b.doc c.doc"}) {
        ProcessResult r = Zedctl(pszArgs);
        EXPECT_EQ(64u, r.dwExitCode) << Narrow(pszArgs);
        EXPECT_EQ("", r.output) << Narrow(pszArgs);
        EXPECT_TRUE(Has(r.errors, "(usage: zedctl ade [--json] [--timeout S] SRC DST)"))
            << Narrow(pszArgs) << ": " << r.errors;
    }
}

TEST_F(ZedctlAdeTest, PolicyShowsTheListTheLibraryWouldBuildAndChangesNothing)
{
    enum { AS_WRITTEN, CORRUPTED_COPY, READ_ONLY_HIDDEN };
    const struct {
        const char* pszLabel;
        const wchar_t* pszMaster;  // null: no such file
        const wchar_t* pszCache;
        int nCacheAgeDays;  // -1: the cache is a folder
        DWORD dwExit;
        const char* pszVerdict;
        const char* pszSource;  // which file the list comes from; empty: no list
        const char* pszList;
        int nCacheEdit = AS_WRITTEN;
    } cases[] = {
        {"no cache", L".DOC;.XLS;", NULL, 0, 0, "not a copy of the master", "from    the master, copied",
         "list    .DOC;.XLS;  (2 extensions)"},
        {"another cache from today", L".DOC;", L".XLS;", 0, 0, "not a copy of the master", "from    the master, copied",
         "list    .DOC;  (1 extension)"},
        {"the master's copy from today", L".DOC;", L".DOC;", 0, 0, "the master's copy, byte for byte",
         "from    the cache, as it is", "list    .DOC;  (1 extension)"},
        // Whatever its date: the copy is made once.
        {"the master's copy, older", L".DOC;", L".DOC;", 1, 0, "the master's copy, byte for byte",
         "from    the cache, as it is", "list    .DOC;  (1 extension)"},
        {"older cache, no master", NULL, L".XLS;", 1, 0, "there is no master: the library loads the cache",
         "from    the cache, as it is", "list    .XLS;  (1 extension)"},
        {"no extension listed", L"report;", NULL, 0, 0, "not a copy of the master", "from    the master",
         "list      (0 extensions)"},
        {"neither file", NULL, NULL, 0, 1, "there is no master", "",
         "list    empty: no master, automatic encryption is not configured: every zmrIFF05 answers IFERR_NOT_TARGET"},
        {"cache is a folder", L".DOC;", NULL, -1, 0, "the library's copy onto it fails, and it loads the master itself",
         "from    the master itself, as the copy over the cache fails", "list    .DOC;  (1 extension)"},
        // The same header and length as the master's, other bytes: replaced before the load.
        {"the master's copy from today, corrupted", L".DOC;", L".DOC;", 0, 0, "not a copy of the master",
         "from    the master, copied over the cache", "list    .DOC;  (1 extension)", CORRUPTED_COPY},
        {"another cache, read-only and hidden", L".DOC;", L".XLS;", 0, 0, "not a copy of the master",
         "from    the master, copied", "list    .DOC;  (1 extension)", READ_ONLY_HIDDEN},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        if (c.pszMaster != NULL) {
            ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), c.pszMaster)) << c.pszLabel;
            ASSERT_TRUE(SetLastWriteTime(AdeMasterPath(), LocalDateAsUtc(-30))) << c.pszLabel;
        }
        if (c.pszCache != NULL) {
            ASSERT_TRUE(WriteAdeStore(AdeCachePath(), c.pszCache)) << c.pszLabel;
            ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(-c.nCacheAgeDays))) << c.pszLabel;
        }
        if (c.nCacheAgeDays < 0) {
            ASSERT_TRUE(CreateDirectoryW(AdeCachePath().c_str(), NULL)) << c.pszLabel;
        }
        if (c.nCacheEdit == CORRUPTED_COPY) {
            WriteBytes(AdeCachePath(), CorruptedBlock(ReadBytes(AdeCachePath())));
            ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(0))) << c.pszLabel;
        }
        if (c.nCacheEdit == READ_ONLY_HIDDEN) {
            ASSERT_TRUE(SetFileAttributesW(AdeCachePath().c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
        }
        const std::string masterBefore = ReadBytes(AdeMasterPath()), cacheBefore = ReadBytes(AdeCachePath());
        const DWORD dwCacheAttributes = GetFileAttributesW(AdeCachePath().c_str());
        const FILETIME ftCache = LastWrite(AdeCachePath());

        ProcessResult r = Zedctl(L"policy");
        EXPECT_EQ(c.dwExit, r.dwExitCode) << c.pszLabel << ": " << r.output << r.errors;
        EXPECT_TRUE(Has(r.output, "master  " + Narrow(AdeMasterPath()))) << c.pszLabel << ": " << r.output;
        EXPECT_TRUE(Has(r.output, "cache   " + Narrow(AdeCachePath()))) << c.pszLabel << ": " << r.output;
        EXPECT_TRUE(Has(r.output, c.pszVerdict)) << c.pszLabel << ": " << r.output;
        EXPECT_EQ(c.pszSource[0] != '\0', Has(r.output, "\r\nfrom    ")) << c.pszLabel << ": " << r.output;
        EXPECT_TRUE(Has(r.output, c.pszSource)) << c.pszLabel << ": " << r.output;
        EXPECT_TRUE(Has(r.output, std::string("\r\n") + c.pszList)) << c.pszLabel << ": " << r.output;

        EXPECT_EQ(masterBefore, ReadBytes(AdeMasterPath())) << c.pszLabel;
        EXPECT_EQ(cacheBefore, ReadBytes(AdeCachePath())) << c.pszLabel;
        EXPECT_EQ(dwCacheAttributes, GetFileAttributesW(AdeCachePath().c_str())) << c.pszLabel;
        const FILETIME ftCacheAfter = LastWrite(AdeCachePath());
        EXPECT_EQ(0, CompareFileTime(&ftCache, &ftCacheAfter)) << c.pszLabel;
        SetFileAttributesW(AdeCachePath().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    ProcessResult r = Zedctl(L"policy extra");
    EXPECT_EQ(64u, r.dwExitCode);
}

}  // namespace

namespace {

// Before the copy the library stops at the agent's files: the tool must not speak of a copy.
TEST_F(ZedctlAdeTest, EncryptWithoutTheAgentSaysThatNothingWasCopied)
{
    ResetDeRuz();
    WriteBytes(PathOf(L"notes.doc"), "an attachment");
    const std::wstring copy = PathOf(L"copy-notes.doc");
    ProcessResult r = Zedctl(L"encrypt " + Quoted(PathOf(L"notes.doc")) + L" " + Quoted(copy));
    EXPECT_EQ(5u, r.dwExitCode);
    EXPECT_TRUE(Has(r.output, "IFERR_AGENT_MISSING (4098)")) << r.output;
    EXPECT_TRUE(Has(r.errors, "encrypt: nothing was copied to " + Narrow(copy))) << r.errors;
    EXPECT_FALSE(Has(r.errors, "encrypted copy")) << r.errors;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(copy.c_str()));
}

}  // namespace
