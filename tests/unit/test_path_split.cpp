#include "common/DeRuzPath.h"
#include "common/PathSplit.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>

TEST(SplitFilePath, ExtensionAndFolderPlusName)
{
    struct Case {
        const wchar_t* pszPath;
        const wchar_t* pszExt;
        const wchar_t* pszDirName;
    } cases[] = {
        // The folder loses its one trailing backslash and is joined to the name with nothing
        // between them: the text only tells whether there is a folder or a name at all.
        {L"C:\\mail\\report.doc", L".doc", L"\\mailreport"},  // drive and extension are not joined
        {L"C:\\mail\\report.tar.gz", L".gz", L"\\mailreport.tar"},
        {L"C:\\mail.d\\report", L"", L"\\mail.dreport"},        // a dot in a folder is no extension
        {L"C:\\mail\\name.", L".", L"\\mailname"},              // a trailing dot is an extension of its own
        {L"\\.doc", L".doc", L""},                                // root alone and an extension only
        {L".doc", L".doc", L""},
        {L"C:.doc", L".doc", L""},
        {L"dir/sub/", L"", L"dir/sub/"},                          // a trailing "/" stays
        {L"dir\\sub\\", L"", L"dir\\sub"},                        // one trailing backslash goes
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        wchar_t szExt[MAX_PATH], szDirName[MAX_PATH];
        wmemset(szExt, L'#', MAX_PATH);
        wmemset(szDirName, L'#', MAX_PATH);
        EXPECT_TRUE(SplitFilePath(c.pszPath, szExt, szDirName, MAX_PATH)) << c.pszPath;
        EXPECT_STREQ(c.pszExt, szExt) << c.pszPath;
        EXPECT_STREQ(c.pszDirName, szDirName) << c.pszPath;
    }
}

TEST(SplitFilePath, NullPathTouchesNothingAndOverlongPartsComeBackEmpty)
{
    wchar_t szExt[MAX_PATH] = L"keep", szDirName[MAX_PATH] = L"keep";
    EXPECT_FALSE(SplitFilePath(NULL, szExt, szDirName, MAX_PATH));
    EXPECT_STREQ(L"keep", szExt);
    EXPECT_STREQ(L"keep", szDirName);

    // A folder part of 256 characters (with its separator) does not fit.
    std::wstring path = L"C:" + std::wstring(255, L'd') + L"\\name.doc";
    EXPECT_TRUE(SplitFilePath(path.c_str(), szExt, szDirName, MAX_PATH));
    EXPECT_STREQ(L"", szExt);
    EXPECT_STREQ(L"", szDirName);

    // 255 characters still fit.
    path = L"C:" + std::wstring(254, L'd') + L"\\name.doc";
    EXPECT_TRUE(SplitFilePath(path.c_str(), szExt, szDirName, MAX_PATH));
    EXPECT_STREQ(L".doc", szExt);

    // The output is cut to its capacity; null outputs are allowed.
    EXPECT_TRUE(SplitFilePath(L"C:\\mail\\report.doc", NULL, szDirName, 5));
    EXPECT_STREQ(L"\\mai", szDirName);
    EXPECT_TRUE(SplitFilePath(L"C:\\mail\\report.doc", szExt, NULL, 0));
    EXPECT_STREQ(L".doc", szExt);
}

TEST(GetFileNameWithExt, NameCutTo31Characters)
{
    struct Case {
        const wchar_t* pszPath;
        std::wstring expected;
    } cases[] = {
        {L"C:\\mail\\report.doc", L"report.doc"},
        {L"C:\\mail\\", L""},
        {L"", L""},
        {NULL, L""},
        {L"C:\\mail\\abcdefghijklmnopqrstuvwxyz0123456789.txt", L"abcdefghijklmnopqrstuvwxyz01234"},
    };
    for (const Case& c : cases) {
        wchar_t szName[FILE_NAME_WITH_EXT_CCH];
        wmemset(szName, L'#', FILE_NAME_WITH_EXT_CCH);
        EXPECT_EQ(szName, GetFileNameWithExt(szName, c.pszPath));
        EXPECT_EQ(c.expected, szName);
    }
    EXPECT_EQ(nullptr, GetFileNameWithExt(NULL, L"a.doc"));
}

TEST(GetDeRuzDirectory, WindowsDirectoryWithoutTrailingBackslash)
{
    wchar_t szDir[MAX_PATH];
    ASSERT_TRUE(GetDeRuzDirectory(szDir));
    EXPECT_EQ(zedtest::WindowsDir() + L"\\deruz", szDir);
    EXPECT_FALSE(GetDeRuzDirectory(NULL));
}
