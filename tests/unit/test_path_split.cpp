#include "common/DeRuzPath.h"
#include "common/PathSplit.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <stdint.h>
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
        // Windows drops trailing dots and blanks and reads the part after the first ':' as a
        // stream of the file: the extension is that of the file the path names.
        {L"C:\\mail\\name.", L""},
        {L"C:\\mail\\report.doc ", L".doc"},
        {L"C:\\mail\\report.doc. . ", L".doc"},
        {L"C:\\mail\\report.doc::$DATA", L".doc"},
        {L"C:\\mail\\report.doc:zone.txt:$DATA", L".doc"},
        {L"C:\\mail\\report:notes.doc", L""},
        {L"C:\\mail\\...", L""},
        {L"C:report.doc:s", L".doc"},
        {L"mail\\.doc.", L".doc"},
        {L".doc ", NULL},
        // The "\\?\" form names the file as written: nothing is dropped but a stream.
        {L"\\\\?\\C:\\mail\\name.", L"."},
        {L"\\\\?\\C:\\mail\\report.doc ", L".doc "},
        {L"\\\\?\\C:\\mail\\report.doc::$DATA", L".doc"},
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
        size_t cchExt = 99;
        const wchar_t* pszExt = FindFinalExtension(c.path.c_str(), &cchExt);
        if (c.pszExt == NULL) {
            EXPECT_EQ(nullptr, pszExt) << Narrow(c.path);
            EXPECT_EQ(0u, cchExt) << Narrow(c.path);
            continue;
        }
        const std::wstring expected = wcscmp(c.pszExt, L"*") == 0 ? longExt : c.pszExt;
        ASSERT_NE(nullptr, pszExt) << Narrow(c.path);
        EXPECT_EQ(expected, std::wstring(pszExt, cchExt)) << Narrow(c.path);
        const size_t cchResolved = ResolvedPathLength(c.path.c_str());
        EXPECT_EQ(c.path.c_str() + cchResolved - expected.size(), pszExt) << "a pointer into the path";
    }
    size_t cchExt = 99;
    EXPECT_EQ(nullptr, FindFinalExtension(NULL, &cchExt));
    EXPECT_EQ(0u, cchExt);
}

TEST(MayBeGeneratedShortName, OnlyAFinalComponentWithATildeMayBeOne)
{
    const struct {
        const wchar_t* pszPath;
        size_t cch;  // of the path that counts; SIZE_MAX: all of it
        bool bMay;
    } cases[] = {
        {L"C:\\mail\\PAPER~1.DOC", SIZE_MAX, true},
        {L"C:\\mail\\PA3F2A~1", SIZE_MAX, true},
        {L"~", SIZE_MAX, true},
        {L"C:\\mail\\paper.docx", SIZE_MAX, false},
        {L"C:\\MAIL~1\\paper.docx", SIZE_MAX, false},  // a short folder leaves the extension alone
        {L"C:\\mail\\paper.doc::~x", 17, false},       // only what the count covers
        {L"", SIZE_MAX, false},
    };
    for (const auto& c : cases) {
        size_t cch = c.cch == SIZE_MAX ? wcslen(c.pszPath) : c.cch;
        EXPECT_EQ(c.bMay, MayBeGeneratedShortName(c.pszPath, cch)) << Narrow(c.pszPath);
    }
    EXPECT_FALSE(MayBeGeneratedShortName(NULL, 0));
}

TEST(ResolvedPathLength, DropsWhatWindowsDropsFromTheFinalComponentOnly)
{
    const struct {
        const wchar_t* pszPath;
        const wchar_t* pszResolved;
    } cases[] = {
        {L"C:\\mail\\report.doc", L"C:\\mail\\report.doc"},
        {L"C:\\mail\\report.doc .. ", L"C:\\mail\\report.doc"},
        {L"C:\\mail\\report.doc::$DATA", L"C:\\mail\\report.doc"},
        {L"C:\\mail\\report.doc :s", L"C:\\mail\\report.doc"},  // the stream first, then the blank
        {L"C:\\mail. \\report", L"C:\\mail. \\report"},         // folders are left to the system
        {L"C:\\mail\\. .", L"C:\\mail\\"},
        {L"C:", L"C:"},
        {L"C:.", L"C:"},
        {L"", L""},
        {L"\\\\?\\C:\\mail\\report.doc. ", L"\\\\?\\C:\\mail\\report.doc. "},
        {L"\\\\?\\C:\\mail\\report.doc. :s", L"\\\\?\\C:\\mail\\report.doc. "},
    };
    for (const auto& c : cases) {
        const std::wstring path = c.pszPath;
        EXPECT_EQ(c.pszResolved, path.substr(0, ResolvedPathLength(c.pszPath))) << Narrow(path);
    }
    EXPECT_EQ(0u, ResolvedPathLength(NULL));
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
