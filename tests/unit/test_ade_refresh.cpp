// The ADE refresh of the core on the process-wide list: when the master is copied over the
// daily cache, what is loaded then, and how the extensions are joined. File times are set
// by the tests. The once-per-process run through zmrIFF05 is in host/test_zmriff05.cpp.
#include "common/Handles.h"
#include "policy/AdeRefresh.h"
#include "support/ImportHook.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

std::wstring List()
{
    return g_wszTmpFileExt.GetChars();
}

class AdeRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AttachLibraryOnce();
        ResetDeRuz();
    }
    void TearDown() override { ResetDeRuz(); }

    // Master and cache as the case wants them; an empty text writes no file.
    void Prepare(const std::wstring& master, const std::wstring& cache, int nCacheAgeDays)
    {
        ResetDeRuz();
        if (!master.empty()) {
            ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), master));
            ASSERT_TRUE(SetLastWriteTime(AdeMasterPath(), LocalDateAsUtc(-30)));  // the agent wrote it weeks ago
        }
        if (!cache.empty()) {
            ASSERT_TRUE(WriteAdeStore(AdeCachePath(), cache));
            ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(-nCacheAgeDays)));
        }
    }
};

// A cache made from the master's image by an edit.
enum CacheEdit {
    CE_NONE,        // no cache file
    CE_COPY,        // the master's bytes
    CE_OTHER_LIST,  // a store of its own with another list
    CE_CUT_SHORT,   // the master's bytes, cut short as by an interrupted copy
    CE_EMPTY,       // a file of no bytes
    CE_CORRUPTED,   // the master's bytes with one byte of the block changed: same header, same length
    CE_PLANTED,     // a plain block of another list, carrying the key-check mark copied from the master
};

std::string CacheImage(CacheEdit eEdit, const std::string& master)
{
    switch (eEdit) {
        case CE_COPY:
            return master;
        case CE_OTHER_LIST:
            return ReadBytes(AdeCachePath());
        case CE_CUT_SHORT:
            return master.substr(0, master.size() / 2);
        case CE_EMPTY:
            return "";
        case CE_CORRUPTED:
            return CorruptedBlock(master);
        case CE_PLANTED:
            return PlantedPlainStore(master, L".EXE;");
        default:
            return "";
    }
}

TEST_F(AdeRefreshTest, CacheIsTrustedOnlyAsACopyOfTheMaster)
{
    const struct {
        const char* pszLabel;
        bool bMaster;
        CacheEdit eCache;
        int nCacheAgeDays;
        BOOL bExpected;
        std::wstring list;
        bool bCacheIsMaster;  // the cache holds the master's bytes afterwards
    } cases[] = {
        {"no cache", true, CE_NONE, 0, TRUE, L".DOC;", true},
        {"another cache from today", true, CE_OTHER_LIST, 0, TRUE, L".DOC;", true},
        {"the master's copy from today", true, CE_COPY, 0, TRUE, L".DOC;", true},
        {"the master's copy from yesterday", true, CE_COPY, 1, TRUE, L".DOC;", true},
        {"another cache from yesterday", true, CE_OTHER_LIST, 1, TRUE, L".DOC;", true},
        {"another cache from tomorrow", true, CE_OTHER_LIST, -1, TRUE, L".DOC;", true},
        {"cut short, from today", true, CE_CUT_SHORT, 0, TRUE, L".DOC;", true},
        {"empty, from today", true, CE_EMPTY, 0, TRUE, L".DOC;", true},
        {"corrupted, from today", true, CE_CORRUPTED, 0, TRUE, L".DOC;", true},
        {"planted plain block, from today", true, CE_PLANTED, 0, TRUE, L".DOC;", true},
        {"no master, older cache", false, CE_OTHER_LIST, 1, TRUE, L".XLS;", false},
        {"no master, planted cache", false, CE_PLANTED, 0, TRUE, L".EXE;", false},
        {"neither", false, CE_NONE, 0, FALSE, L"", false},
    };
    for (const auto& c : cases) {
        Prepare(L".DOC;", L".XLS;", 0);
        const std::string master = ReadBytes(AdeMasterPath());
        const std::string cache = CacheImage(c.eCache, master);
        if (!c.bMaster) DeleteFileW(AdeMasterPath().c_str());
        DeleteFileW(AdeCachePath().c_str());
        if (c.eCache != CE_NONE) {
            WriteBytes(AdeCachePath(), cache);
            ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(-c.nCacheAgeDays))) << c.pszLabel;
        }
        EXPECT_EQ(c.bExpected, CPolicyListEx::RefreshAdeList()) << c.pszLabel;
        EXPECT_EQ(c.list, List()) << c.pszLabel;
        if (c.bCacheIsMaster) {
            EXPECT_EQ(master, ReadBytes(AdeCachePath())) << c.pszLabel;
        } else {
            EXPECT_EQ(cache, ReadBytes(AdeCachePath())) << c.pszLabel;
        }
    }
}

// The cache's attributes at each copy over it, seen through the program's import of CopyFileW.
std::vector<DWORD> g_dwaAttributesAtCopy;
CImportHook* g_pCopyHook = NULL;

BOOL WINAPI RecordingCopyFileW(LPCWSTR pszFrom, LPCWSTR pszTo, BOOL bFailIfExists)
{
    g_dwaAttributesAtCopy.push_back(GetFileAttributesW(pszTo));
    typedef BOOL(WINAPI * PFN_COPY)(LPCWSTR, LPCWSTR, BOOL);
    return g_pCopyHook->Original<PFN_COPY>()(pszFrom, pszTo, bFailIfExists);
}

TEST_F(AdeRefreshTest, ReadOnlyHiddenAndSystemCacheIsClearedBeforeTheCopyAndReplaced)
{
    CImportHook clsHook("CopyFileW", reinterpret_cast<void*>(RecordingCopyFileW));
    ASSERT_TRUE(clsHook.Installed());
    g_pCopyHook = &clsHook;
    // Windows refuses to copy over any of them.
    const DWORD dwBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (DWORD dwAttributes : std::vector<DWORD>{FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                                                 dwBlocking, dwBlocking | FILE_ATTRIBUTE_ARCHIVE}) {
        Prepare(L".DOC;", L".XLS;", 0);
        ASSERT_TRUE(SetFileAttributesW(AdeCachePath().c_str(), dwAttributes));
        const DWORD dwSet = GetFileAttributesW(AdeCachePath().c_str());  // the system may add others
        ASSERT_EQ(dwAttributes & dwBlocking, dwSet & dwBlocking);
        g_dwaAttributesAtCopy.clear();
        EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList()) << dwAttributes;
        EXPECT_EQ(L".DOC;", List()) << dwAttributes;
        EXPECT_EQ(ReadBytes(AdeMasterPath()), ReadBytes(AdeCachePath())) << dwAttributes;
        ASSERT_EQ(1u, g_dwaAttributesAtCopy.size()) << dwAttributes;
        const DWORD dwOthers = dwSet & ~dwBlocking;
        EXPECT_EQ(dwOthers != 0 ? dwOthers : FILE_ATTRIBUTE_NORMAL, g_dwaAttributesAtCopy[0])
            << dwAttributes << ": only those two are cleared";
    }
    // A master that is itself read-only hands that on, and the next refresh still replaces the cache.
    Prepare(L".PDF;", L".XLS;", 0);
    ASSERT_TRUE(SetFileAttributesW(AdeMasterPath().c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList());
    ASSERT_TRUE(SetFileAttributesW(AdeMasterPath().c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
    EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList());
    EXPECT_EQ(L".DOC;", List());
    SetFileAttributesW(AdeCachePath().c_str(), FILE_ATTRIBUTE_NORMAL);
    g_pCopyHook = NULL;
}

TEST_F(AdeRefreshTest, CacheThatIsAFolderGivesTheMastersList)
{
    Prepare(L".DOC;", L"", 0);
    DeleteFileW(AdeCachePath().c_str());
    ASSERT_TRUE(CreateDirectoryW(AdeCachePath().c_str(), NULL));
    // The copy onto the folder fails: the master itself is loaded.
    EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList());
    EXPECT_EQ(L".DOC;", List());
    DWORD dwCache = GetFileAttributesW(AdeCachePath().c_str());
    EXPECT_TRUE(dwCache != INVALID_FILE_ATTRIBUTES && (dwCache & FILE_ATTRIBUTE_DIRECTORY)) << "left as it is";
    RemoveDirectoryW(AdeCachePath().c_str());
}

TEST_F(AdeRefreshTest, CacheHeldWithoutReadSharingGivesTheMastersList)
{
    Prepare(L".DOC;", L".XLS;", 1);
    const std::string cacheBefore = ReadBytes(AdeCachePath());
    {
        CHandle hHolder(
            CreateFileW(AdeCachePath().c_str(), GENERIC_READ, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL));
        ASSERT_TRUE(hHolder.Holds());
        // It cannot be compared with the master, so the master is copied over it where the
        // holder's sharing lets the copy through; the cache cannot be read either way, so
        // the master itself is loaded.
        EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList());
        EXPECT_EQ(L".DOC;", List());
    }
    const std::string cacheAfter = ReadBytes(AdeCachePath());
    EXPECT_TRUE(cacheAfter == cacheBefore || cacheAfter == ReadBytes(AdeMasterPath()));
    // Released again, the yesterday's cache is replaced as usual.
    EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList());
    EXPECT_EQ(L".DOC;", List());
    EXPECT_EQ(ReadBytes(AdeMasterPath()), ReadBytes(AdeCachePath()));
}

TEST_F(AdeRefreshTest, ExtensionsAreJoinedEachWithASemicolon)
{
    const struct {
        std::wstring policy;
        std::wstring list;
    } cases[] = {
        {L" .doc ; .XLS;;report ;.pdf", L".doc;.XLS;.pdf;"},
        {L"report;other", L""},
        {L";; ;", L""},
        {L".", L".;"},
    };
    for (const auto& c : cases) {
        Prepare(c.policy, L"", 0);
        EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList()) << Narrow(c.policy);
        EXPECT_EQ(c.list, List()) << Narrow(c.policy);
    }
}

TEST_F(AdeRefreshTest, ListLongerThanItsFirstCapacityKeepsEveryEntry)
{
    std::wstring policy, expected;
    for (int i = 0; i < 300; ++i) {
        std::wstring entry = L".E" + std::to_wstring(1000 + i);
        policy += entry + L" ; ";
        expected += entry + L";";
    }
    ASSERT_GT(expected.size(), ADE_EXT_LIST_INITIAL_CCH - 1);
    Prepare(policy, L"", 0);
    EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList());
    EXPECT_EQ(expected, List());
}

TEST(AdeExtensionJoin, AppendsBehindTheTextAndGrowsToExactlyTheJoinedLength)
{
    CPolicyList clsEntries;
    WideStrBuf clsList(4);
    clsList.Append(L"ab");
    CPolicyListEx::AppendExtensions(clsEntries, &clsList);
    EXPECT_STREQ(L"ab", clsList.GetChars());
    EXPECT_EQ(4u, clsList.GetCapacity());
    for (const wchar_t* pszEntry : {L".X1", L".Y22", L"."}) ASSERT_TRUE(clsEntries.Append(pszEntry));
    CPolicyListEx::AppendExtensions(clsEntries, &clsList);
    EXPECT_STREQ(L"ab.X1;.Y22;.;", clsList.GetChars());
    EXPECT_EQ(14u, clsList.GetCapacity());
}

}  // namespace
