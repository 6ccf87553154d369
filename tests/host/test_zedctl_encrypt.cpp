// zedctl encrypt: zmrIFF02 through the agent, with its outcome by name and meaning.
#include "support/TestEnv.h"

#include "support/AgentSim.h"
#include "support/RequestChannel.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

TEST(Zedctl, EncryptTellsTheOutcomeByNameAndMeaning)
{
    ResetDeRuz();
    std::wstring dir = ScratchDir(L"zedctl_encrypt");
    std::wstring src = dir + L"\\report.doc", dst = dir + L"\\report-copy.doc";
    const std::string content = "Report for the mail, long enough for the header check.";
    WriteBytes(src, content);
    // Said only once the request is in a slot, and then how long the agent took.
    const std::regex waiting(
        "request placed in slot [0-9]+; waiting for the agent \\(the library waits up to 300 s\\)\\.\\.\\.");
    const std::regex answered("the agent answered after [0-9]+\\.[0-9] s");
    // A fast agent frees the slot before the tool looks: then success alone tells that it was placed.
    const std::regex answeredFast("request placed; the agent answered within [0-9]+\\.[0-9] s");

    ProcessResult r = Zedctl(L"encrypt " + Quoted(src) + L" " + Quoted(dst));
    EXPECT_EQ(5u, r.dwExitCode);
    EXPECT_EQ((std::vector<std::string>{"zmrIFF02 -> 0 IFERR_AGENT_MISSING (4098): the agent's files are not "
                                        "present in " +
                                        Narrow(DeRuzDir())}),
              Lines(r.output));
    ExpectOneErrorLine(r, "no agent");

    {
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
        r = Zedctl(L"encrypt " + Quoted(src) + L" " + Quoted(dst));
        EXPECT_EQ(0u, r.dwExitCode) << r.errors;
        EXPECT_EQ("", r.errors);
        std::vector<std::string> lines = Lines(r.output);
        ASSERT_TRUE(lines.size() == 2u || lines.size() == 3u) << r.output;
        if (lines.size() == 3u) {
            EXPECT_TRUE(std::regex_match(lines[0], waiting)) << lines[0];
            EXPECT_TRUE(std::regex_match(lines[1], answered)) << lines[1];
        } else {
            EXPECT_TRUE(std::regex_match(lines[0], answeredFast)) << lines[0];
        }
        EXPECT_EQ("zmrIFF02 -> 1 IFERR_SUCCESS (0): success", lines.back());
    }
    EXPECT_EQ(StandInEncrypted(content), ReadBytes(dst));
    r = Zedctl(L"check " + Quoted(dst));
    EXPECT_EQ((std::vector<std::string>{Narrow(dst) + "  protected (DRM header)"}), Lines(r.output));

    for (const wchar_t* pszArgs : {L"encrypt", L"encrypt a.doc", L"encrypt a.doc b.doc c.doc",
                                   L"encrypt --timeout 0 a b", L"encrypt --timeout x a b", L"encrypt a b --timeout"}) {
        r = Zedctl(pszArgs);
        EXPECT_EQ(64u, r.dwExitCode) << Narrow(pszArgs);
        EXPECT_EQ("", r.output) << Narrow(pszArgs);
        ExpectOneErrorLine(r, Narrow(pszArgs));
    }
    ResetDeRuz();
}

}  // namespace
