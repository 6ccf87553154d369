// zedctl mark: the file-in-use marker held for a while.
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

TEST(Zedctl, MarkOpensTheMarkerAndClosesItAfterTheGivenSeconds)
{
    std::wstring dir = ScratchDir(L"zedctl_mark");
    std::wstring name = L"0123456789abcdefghijklmnopqrstuvwxyz.doc";  // 40 characters, cut to 31 in the name
    ProcessResult r = Zedctl(L"mark " + Quoted(dir + L"\\" + name) + L" 0");
    EXPECT_EQ(0u, r.dwExitCode) << r.errors;
    EXPECT_EQ("", r.errors);
    std::vector<std::string> lines = Lines(r.output);
    ASSERT_EQ(4u, lines.size()) << r.output;
    EXPECT_EQ("zmrIFF03 -> 1 IFERR_SUCCESS (0)", lines[0]);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("event FIE@[1-9][0-9]*_" + Narrow(name.substr(0, 31)))))
        << lines[1];
    EXPECT_EQ("holding it for 0 s", lines[2]);
    EXPECT_EQ("zmrIFF04 -> 1 IFERR_SUCCESS (0)", lines[3]);

    for (const wchar_t* pszArgs : {L"mark", L"mark a.doc 1.5", L"mark a.doc -1", L"mark a.doc 86401", L"mark a b c"}) {
        r = Zedctl(pszArgs);
        EXPECT_EQ(64u, r.dwExitCode) << Narrow(pszArgs);
        EXPECT_EQ("", r.output) << Narrow(pszArgs);
        ExpectOneErrorLine(r, Narrow(pszArgs));
    }
}

}  // namespace
