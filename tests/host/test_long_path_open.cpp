// CreateFileForLongPath in fresh processes with the log's Debug switch on, so that each
// call's log lines, or their absence, can be read back.
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

std::string Message(unsigned uPlace, const std::string& text)
{
    return "[CreateFileForLongPath(" + std::to_string(uPlace) + ")] " + text;
}

TEST(LongPathOpen, RetriesOnlyPathsThatThePrefixedFormFits)
{
    std::wstring dir = ScratchDir(L"longpath");
    // Names that end in a dot exist only in the "\\?\" form (the ordinary form drops the
    // dot), so a file read back proves that the prefixed form was opened.
    auto existing = [&](size_t cch) {
        std::wstring path = RepeatedPath(dir, cch, L".");
        EXPECT_EQ(cch, path.size());
        WriteBytes(Literal(path), "file of " + std::to_string(cch));
        return path;
    };
    std::wstring path516 = existing(516), path519 = existing(519);
    // What a cut append would leave: a routine that opened it would read "cut".
    WriteBytes(Literal(path516.substr(0, 515)), "cut");
    WriteBytes(Literal(path519.substr(0, 515)), "cut");
    std::wstring prefixed300 = Literal(existing(296)), prefixed204 = Literal(existing(200));
    std::wstring missing = RepeatedPath(dir, 300, L".doc");

    const std::string tooLong = Message(3922, "Invalid Device Name (HRESULT 0x8007007a)");
    const struct {
        const char* pszLabel;
        bool bNull;
        std::wstring path;
        std::string output;
        std::vector<std::string> log;
    } cases[] = {
        {"null", true, L"", "handle=invalid", {}},
        {"259", false, existing(259), "handle=invalid", {}},
        {"260", false, existing(260), "handle=open content=file of 260", {}},
        {"515", false, existing(515), "handle=open content=file of 515", {}},
        {"516", false, path516, "handle=invalid", {tooLong}},
        {"519", false, path519, "handle=invalid", {tooLong}},
        {"520", false, existing(520), "handle=invalid", {}},
        {"700", false, existing(700), "handle=invalid", {}},
        {"prefixed 300",
         false,
         prefixed300,
         "handle=invalid",
         {Message(3897, "Skip to retry to open \"" + Narrow(prefixed300) + "\" due to a long path")}},
        {"prefixed 204", false, prefixed204, "handle=invalid", {}},
        {"missing", false, missing, "handle=invalid", {Message(3933, "Invalid File Handle (Error 0x00000002)")}},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        WriteDebugIni(L"1");
        ProcessResult r = RunProgram(L"longpath_probe.exe", c.bNull ? L"null" : L"path \"" + c.path + L"\"");
        EXPECT_EQ(0u, r.dwExitCode) << c.pszLabel << ": " << r.output;
        EXPECT_EQ(c.output, r.output.substr(0, r.output.find_last_not_of("\r\n") + 1)) << c.pszLabel;
        std::vector<std::string> log;
        for (const LogLine& line : ReadLog()) log.push_back(std::string(1, line.chLevel) + " " + line.message);
        std::vector<std::string> expected;
        for (const std::string& message : c.log) expected.push_back("I " + message);
        EXPECT_EQ(expected, log) << c.pszLabel;
    }
    ResetDeRuz();
}

}  // namespace
