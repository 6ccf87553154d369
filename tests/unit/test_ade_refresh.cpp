// The ADE refresh of the core on the process-wide list: when the master is copied over the
// daily cache, what is loaded then, and how the extensions are joined. File times are set
// by the tests. The once-per-process run through zmrIFF05 is in host/test_zmriff05.cpp.
#include "common/Handles.h"
#include "policy/AdeRefresh.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>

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

TEST_F(AdeRefreshTest, CacheIsReplacedUnlessItIsFromToday)
{
    const struct {
        const char* pszLabel;
        std::wstring master, cache;
        int nCacheAgeDays;
        BOOL bExpected;
        std::wstring list;
        bool bCacheIsMaster;  // the cache holds the master's bytes afterwards
    } cases[] = {
        {"no cache", L".DOC;", L"", 0, TRUE, L".DOC;", true},
        {"cache from today, master changed since", L".DOC;", L".XLS;", 0, TRUE, L".XLS;", false},
        {"cache from yesterday", L".DOC;", L".XLS;", 1, TRUE, L".DOC;", true},
        {"cache from last year", L".DOC;", L".XLS;", 365, TRUE, L".DOC;", true},
        {"cache from tomorrow", L".DOC;", L".XLS;", -1, TRUE, L".DOC;", true},
        {"no master, older cache", L"", L".XLS;", 1, TRUE, L".XLS;", false},
        {"neither", L"", L"", 0, FALSE, L"", false},
    };
    for (const auto& c : cases) {
        Prepare(c.master, c.cache, c.nCacheAgeDays);
        const std::string cacheBefore = ReadBytes(AdeCachePath());
        EXPECT_EQ(c.bExpected, CPolicyListEx::RefreshAdeList()) << c.pszLabel;
        EXPECT_EQ(c.list, List()) << c.pszLabel;
        if (c.bCacheIsMaster) {
            EXPECT_EQ(ReadBytes(AdeMasterPath()), ReadBytes(AdeCachePath())) << c.pszLabel;
        } else {
            EXPECT_EQ(cacheBefore, ReadBytes(AdeCachePath())) << c.pszLabel;
        }
    }
}

TEST_F(AdeRefreshTest, CacheThatIsAFolderGivesAnEmptyList)
{
    Prepare(L".DOC;", L"", 0);
    ASSERT_EQ(TRUE, CPolicyListEx::RefreshAdeList());
    ASSERT_EQ(L".DOC;", List());

    DeleteFileW(AdeCachePath().c_str());
    ASSERT_TRUE(CreateDirectoryW(AdeCachePath().c_str(), NULL));
    EXPECT_EQ(FALSE, CPolicyListEx::RefreshAdeList());
    EXPECT_EQ(L"", List()) << "nothing of the earlier list is left";
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(AdeMasterPath().c_str()));
}

TEST_F(AdeRefreshTest, CacheHeldWithoutReadSharingIsNeitherReadNorReplaced)
{
    Prepare(L".DOC;", L".XLS;", 1);
    const std::string cacheBefore = ReadBytes(AdeCachePath());
    {
        CHandle hHolder(
            CreateFileW(AdeCachePath().c_str(), GENERIC_READ, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL));
        ASSERT_TRUE(hHolder.Holds());
        // Its times cannot be read, so no copy is tried; the load cannot read it either.
        EXPECT_EQ(FALSE, CPolicyListEx::RefreshAdeList());
        EXPECT_EQ(L"", List());
    }
    EXPECT_EQ(cacheBefore, ReadBytes(AdeCachePath()));
    // Released again, the yesterday's cache is replaced as usual.
    EXPECT_EQ(TRUE, CPolicyListEx::RefreshAdeList());
    EXPECT_EQ(L".DOC;", List());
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
    PolicyItem* pHead = NULL;
    for (const wchar_t* pszEntry : {L".X1", L".Y22", L"."})
        ASSERT_TRUE(CPolicyFuncsEx::AppendPolicyItem(&pHead, pszEntry));
    WideStrBuf clsList(4);
    clsList.Append(L"ab");
    CPolicyListEx::AppendExtensions(NULL, &clsList);
    EXPECT_STREQ(L"ab", clsList.GetChars());
    EXPECT_EQ(4u, clsList.GetCapacity());
    CPolicyListEx::AppendExtensions(pHead, &clsList);
    EXPECT_STREQ(L"ab.X1;.Y22;.;", clsList.GetChars());
    EXPECT_EQ(14u, clsList.GetCapacity());
    CPolicyFuncsEx::FreePolicyList(&pHead);
}

}  // namespace
