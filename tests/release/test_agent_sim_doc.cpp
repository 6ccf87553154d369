// The stand-in's page against the stand-in: its two tables name exactly the options and the
// fault modes that agent-sim --help prints. ZED_AGENT_SIM_DOC is the page's path as this
// program sees it.
#include "AgentSimNames.h"
#include "DocTables.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace {

// The first word of an option's code span: "--policy TEXT" gives "--policy".
std::string OptionOf(const std::string& text)
{
    return text.substr(0, text.find(' '));
}

std::set<std::string> OptionsOfTable(const zeddoc::CDocTables& clsTables, const std::string& header)
{
    std::set<std::string> options;
    for (const zeddoc::Row& row : clsTables.Table(header)) {
        std::vector<std::string> spans = zeddoc::CodeSpans(row.at(0));
        if (!spans.empty()) options.insert(OptionOf(spans[0]));
    }
    return options;
}

TEST(AgentSimDoc, TheTablesNameEveryOptionAndFaultModeOfTheHelp)
{
    zedtest::ProcessResult help = zedtest::RunProgram(AGENT_SIM_EXE, L"--help");
    ASSERT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_OK), help.dwExitCode) << help.output;
    std::set<std::string> helpOptions, helpFaults;
    bool bInFaults = false;
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Fault modes", 0) == 0)
            bInFaults = true;
        else if (!line.empty() && line[0] != ' ' && line[0] != '\r')
            bInFaults = false;
        if (line.rfind("  --", 0) == 0) (bInFaults ? helpFaults : helpOptions).insert(OptionOf(line.substr(2)));
    }
    ASSERT_FALSE(helpOptions.empty()) << help.output;
    ASSERT_FALSE(helpFaults.empty()) << help.output;

    std::string text = zedtest::ReadBytes(ZED_AGENT_SIM_DOC);
    ASSERT_FALSE(text.empty()) << "cannot read " << zedtest::Narrow(ZED_AGENT_SIM_DOC);
    zeddoc::CDocTables clsTables(text);
    std::set<std::string> docFaults = OptionsOfTable(clsTables, "Fault mode");
    std::set<std::string> docOptions = OptionsOfTable(clsTables, "Option");
    // --serve has a section of its own on the page and a row in the options table.
    EXPECT_EQ(helpOptions, docOptions);
    EXPECT_EQ(helpFaults, docFaults);
}

}  // namespace
