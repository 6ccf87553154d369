#include "common/DeRuzPath.h"
#include "common/PathSplit.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <wchar.h>

#include <string>

using zedtest::Narrow;

TEST(FindFinalExtension, FromTheLastDotOfTheFinalComponentWhateverTheLength)
{
    const std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\" + std::wstring(200, L'n');
    struct Case {
        std::wstring path;
        const wchar_t* pszExt;  // null: no extension at all; "*": the long one below
    } cases[] = {
        {L"C:\\mail\\report.doc", L".doc"},
        {L"C:\\mail\\report.tar.gz", L".gz"},
        {L"C:\\mail.d\\report", L""},  // a dot in a folder is no extension
        {L"C:\\mail\\name.", L"."},    // a trailing dot is an extension of its own
        {L"dir/sub/", L""},
        {L"/.doc", L".doc"},  // a folder of one "/" is a folder
        {L"\\\\.doc", L".doc"},
        {L"mail\\.doc", L".doc"},
        {L"name.doc", L".doc"},
        // Neither folder nor base name.
        {L"", NULL},
        {L".doc", NULL},
        {L"\\.doc", NULL},
        {L"C:.doc", NULL},
        {L"C:\\.doc", NULL},
        // Long paths: the whole path, the folder part and the extension beyond what the split holds.
        {deep + L".doc", L".doc"},
        {L"C:" + std::wstring(255, L'd') + L"\\name.doc", L".doc"},
        {std::wstring(600, L'n') + L".xls", L".xls"},
        {L"C:\\x" + std::wstring(300, L'e'), L""},
        {L"C:\\x." + std::wstring(300, L'e'), L"*"},
    };
    const std::wstring longExt = L"." + std::wstring(300, L'e');
    for (const Case& c : cases) {
        const wchar_t* pszExt = FindFinalExtension(c.path.c_str());
        if (c.pszExt == NULL) {
            EXPECT_EQ(nullptr, pszExt) << Narrow(c.path);
            continue;
        }
        const std::wstring expected = wcscmp(c.pszExt, L"*") == 0 ? longExt : c.pszExt;
        ASSERT_NE(nullptr, pszExt) << Narrow(c.path);
        EXPECT_EQ(expected, pszExt) << Narrow(c.path);
        EXPECT_EQ(c.path.c_str() + c.path.size() - expected.size(), pszExt) << "a pointer into the path";
    }
    EXPECT_EQ(nullptr, FindFinalExtension(NULL));
}

TEST(SplitPathParts, OverlongPartsComeBackEmpty)
{
    SPathParts stParts;
    // A folder part of 256 characters (with its separator) does not fit.
    SplitPathParts((L"C:" + std::wstring(255, L'd') + L"\\name.doc").c_str(), &stParts);
    EXPECT_STREQ(L"", stParts.szDrive);
    EXPECT_STREQ(L"", stParts.szExt);
    // 255 characters still fit.
    SplitPathParts((L"C:" + std::wstring(254, L'd') + L"\\name.doc").c_str(), &stParts);
    EXPECT_STREQ(L"C:", stParts.szDrive);
    EXPECT_STREQ(L"name", stParts.szName);
    EXPECT_STREQ(L".doc", stParts.szExt);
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
