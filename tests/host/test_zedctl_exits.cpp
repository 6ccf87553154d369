// zedctl's exit codes and stderr where a run finds nothing: no dump folder for `log`, and
// filters that match no record.
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>

using namespace zedtest;

namespace {

TEST(ZedctlExits, LogWithoutTheDumpFolderIsNotFound)
{
    ResetDeRuz();
    RemoveDumpFolder();
    for (const wchar_t* pszArgs : {L"log", L"log --check", L"log --json"}) {
        SCOPED_TRACE(Narrow(pszArgs));
        ProcessResult r = RunProgramSplit(L"zedctl.exe", pszArgs);
        EXPECT_EQ(2u, r.dwExitCode) << r.errors;
        EXPECT_EQ("", r.output);
        EXPECT_NE(std::string::npos, r.errors.find("without this folder the library writes no log")) << r.errors;
    }
    ResetDeRuz();
}

TEST(ZedctlExits, AFilterThatMatchesNothingSaysSo)
{
    ResetDeRuz();
    WriteDebugIni(L"1");
    const std::wstring file = ScratchDir(L"zedctl_exits") + L"\\plain.txt";
    WriteBytes(file, "no header");
    ASSERT_EQ(1u, RunProgram(L"zedctl.exe", L"check " + Quoted(file)).dwExitCode);  // writes INFO records

    ProcessResult none = RunProgramSplit(L"zedctl.exe", L"log --level error");
    EXPECT_EQ(0u, none.dwExitCode) << none.errors;
    EXPECT_EQ("", none.output);
    EXPECT_NE(std::string::npos, none.errors.find("no record matches the filters")) << none.errors;

    ProcessResult some = RunProgramSplit(L"zedctl.exe", L"log --level info");
    EXPECT_EQ(0u, some.dwExitCode);
    EXPECT_NE("", some.output);
    EXPECT_EQ(std::string::npos, some.errors.find("no record matches")) << some.errors;
    ResetDeRuz();
}

}  // namespace
