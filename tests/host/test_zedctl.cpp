// zedctl.exe as people run it, across its subcommands: wrong arguments, and what every
// subcommand leaves in the dump folder. Each subcommand's own tests are in test_zedctl_<name>.cpp.
#include "support/TestEnv.h"

#include "support/AgentSim.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

TEST(Zedctl, WrongArgumentsGiveOneErrorLineAndExit64)
{
    // The cases cover an unknown subcommand, a missing operand, an unknown option, an option the
    // subcommand does not take, options that exclude each other (--check with a filter) and
    // surplus operands.
    for (const wchar_t* pszArgs :
         {L"frobnicate", L"check", L"--frobnicate x", L"version --json", L"log --json --check --level error",
          L"help frobnicate", L"help check ade", L"doctor extra", L"store create --json"}) {
        ProcessResult r = Zedctl(pszArgs);
        std::string label = "zedctl " + Narrow(pszArgs);
        EXPECT_EQ(64u, r.dwExitCode) << label;
        // Empty stdout shows that the arguments are judged before any work starts, so a script
        // that reads stdout never gets half a result.
        EXPECT_EQ("", r.output) << label;
        ExpectOneErrorLine(r, label);
    }
}

TEST(Zedctl, NoSubcommandLeavesAFileOfItsOwnInTheDumpFolder)
{
    ResetDeRuz();
    // With Debug on, the library writes its log files into the dump folder. Without them the test
    // would look at an empty folder and prove nothing.
    WriteDebugIni(L"1");
    std::wstring dir = ScratchDir(L"zedctl_dump");
    std::wstring doc = dir + L"\\report.doc", store = dir + L"\\store.dat";
    WriteBytes(doc, "Report for the mail, long enough for the header check.");
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --policy .DOC;")) << clsAgent.Output();

    // One run or more of every subcommand that zedctl help lists.
    const std::vector<std::pair<std::string, std::wstring>> runs = {
        {"doctor", L"doctor"},
        {"check", L"check " + Quoted(doc)},
        {"encrypt", L"encrypt " + Quoted(doc) + L" " + Quoted(dir + L"\\encrypted.doc")},
        {"ade", L"ade " + Quoted(doc) + L" " + Quoted(dir + L"\\ade.doc")},
        {"log", L"log"},
        {"log", L"log --check"},
        {"mark", L"mark " + Quoted(doc) + L" 0"},
        {"os", L"os"},
        {"store", L"store create --text .XLS; " + Quoted(store)},
        {"store", L"store show " + Quoted(store)},
        {"lockname", L"lockname"},
        {"policy", L"policy"},
        {"version", L"version"},
        {"help", L"help"},
    };
    // The list is taken from the help text and compared with the runs, so a new subcommand fails
    // this test until somebody adds a run for it.
    std::vector<std::string> listed;
    for (const std::string& line : Lines(Zedctl(L"help").output)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("  ([a-z]+)( .*)?"))) listed.push_back(m[1].str());
    }
    ASSERT_FALSE(listed.empty());
    for (const std::string& name : listed) {
        bool bRun = false;
        for (const auto& run : runs) bRun = bRun || run.first == name;
        EXPECT_TRUE(bRun) << "no run of zedctl " << name;
    }
    for (const auto& run : runs) {
        // The order of the runs matters: "store show" reads the file that "store create" made
        // before it.
        ProcessResult r = Zedctl(run.second);
        // Only 64 is ruled out, since it would mean that the subcommand never did its work. Other
        // codes may come up, as a subcommand can report a finding of its own.
        EXPECT_NE(64u, r.dwExitCode) << Narrow(run.second) << ": " << r.errors;
    }

    // The library's own day files, written through the DLL with Debug on, and nothing else.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((DumpDir() + L"\\*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFind);
    do {
        // FindFirstFileW also returns the entries for the folder itself and its parent, which
        // would fail the name check.
        if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0) names.push_back(fd.cFileName);
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    // At least one file has to be there, or the loop over the names would pass without having
    // checked anything. The pattern accepts any eight digits, so a run across midnight with two
    // day files passes as well.
    EXPECT_FALSE(names.empty());
    for (const std::wstring& name : names)
        EXPECT_TRUE(std::regex_match(Narrow(name), std::regex("\\d{8}_ZEDED4ED\\.log"))) << Narrow(name);
    ResetDeRuz();
}

}  // namespace
