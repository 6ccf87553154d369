// zedctl help: the list of subcommands and the help of each, as people read them.
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

TEST(Zedctl, HelpListsTheSubcommands)
{
    for (const wchar_t* pszArgs : {L"--help", L"help", L""}) {
        ProcessResult r = Zedctl(pszArgs);
        std::string label = "zedctl " + Narrow(pszArgs);
        EXPECT_EQ(*pszArgs ? 0u : 64u, r.dwExitCode) << label;
        EXPECT_NE(std::string::npos, r.output.find("\r\n  check [--json] FILE...\r\n")) << label << ": " << r.output;
        EXPECT_NE(std::string::npos, r.output.find("\r\n  log [--json] [--check] [--raw] [--level L] [--pid ID]\r\n"
                                                   "      [--from T] [--to T] [FILE...]\r\n"))
            << label << ": " << r.output;
        EXPECT_NE(std::string::npos, r.output.find("\r\n 64  wrong arguments")) << label << ": " << r.output;
        EXPECT_EQ("", r.errors) << label;
    }
}

TEST(Zedctl, HelpOfEachSubcommandFitsEightyColumns)
{
    std::vector<std::string> names;
    std::string all = Zedctl(L"help").output;
    for (const std::string& line : Lines(all)) {
        EXPECT_LE(line.size(), 80u) << line;
        std::smatch m;
        if (std::regex_match(line, m, std::regex("  ([a-z]+)( .*)?"))) names.push_back(m[1].str());
    }
    ASSERT_GE(names.size(), 12u) << all;
    for (const std::string& name : names) {
        for (const std::wstring& args : {L"help " + Widen(name), Widen(name) + L" --help"}) {
            ProcessResult r = Zedctl(args);
            EXPECT_EQ(0u, r.dwExitCode) << Narrow(args);
            std::vector<std::string> lines = Lines(r.output);
            ASSERT_GE(lines.size(), 3u) << Narrow(args) << ": " << r.output;
            EXPECT_EQ(0u, lines[0].rfind("usage: zedctl " + name, 0)) << lines[0];
            EXPECT_NE(std::string::npos, r.output.find("Exit: ")) << Narrow(args) << ": " << r.output;
            for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << Narrow(args) << ": " << line;
        }
    }
}

}  // namespace
