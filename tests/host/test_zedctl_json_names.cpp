// The member names of zedctl's --json answers against docs/admin.md's tables, both ways:
// every name a subcommand prints is documented for it, and every documented name is
// printed. The document is copied beside the test program at build time.
#include "support/AgentSim.h"
#include "JsonReader.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace zedtest;
using namespace zedjson;

namespace {

typedef std::map<std::string, std::set<std::string>> NamesByCommand;

// The "Output for scripts" section's tables: a row's first cell names its commands (the
// rows of the log table name kinds of objects, all of `log`), its second the members.
NamesByCommand DocumentedNames()
{
    NamesByCommand names;
    std::string doc = ReadBytes(BinDir() + L"\\admin.md");
    size_t ofsStart = doc.find("## Output for scripts");
    EXPECT_NE(std::string::npos, ofsStart) << "admin.md beside the tests";
    if (ofsStart == std::string::npos) return names;
    size_t ofsEnd = doc.find("\n## ", ofsStart + 1);
    std::string section = doc.substr(ofsStart, ofsEnd - ofsStart);
    // Names and commands, not options (`--timeout`) or values.
    std::regex quoted("`([a-zA-Z][a-zA-Z0-9_ ]*)`");
    for (const std::string& line : Lines(section)) {
        if (line.rfind("| ", 0) != 0 || line.rfind("| Command", 0) == 0 || line.rfind("| Object", 0) == 0) continue;
        size_t ofsBar = line.find(" | ", 2);
        if (ofsBar == std::string::npos) continue;
        std::string first = line.substr(2, ofsBar - 2), rest = line.substr(ofsBar + 3);
        std::vector<std::string> commands;
        for (std::sregex_iterator it(first.begin(), first.end(), quoted), end; it != end; ++it)
            commands.push_back((*it)[1].str());
        if (commands.empty()) commands.push_back("log");
        for (const std::string& command : commands) {
            std::set<std::string>& set = names[command];
            set.insert("command");
            set.insert(command == "log" ? "file" : "exit");
            for (std::sregex_iterator it(rest.begin(), rest.end(), quoted), end; it != end; ++it)
                set.insert((*it)[1].str());
        }
    }
    // os and lockname have no outcome beyond success.
    names["os"].erase("exit");
    names["lockname"].erase("exit");
    return names;
}

void CollectNames(const JsonValue& value, std::set<std::string>* pNames)
{
    for (const auto& member : value.members) {
        pNames->insert(member.first);
        CollectNames(member.second, pNames);
    }
    for (const JsonValue& element : value.elements) CollectNames(element, pNames);
}

// Every line of stdout is one object.
void AddPrintedNames(const ProcessResult& r, std::set<std::string>* pNames)
{
    std::vector<std::string> lines = Lines(r.output);
    EXPECT_FALSE(lines.empty()) << "exit " << r.dwExitCode << ": " << r.errors;
    for (const std::string& line : lines) {
        JsonValue json;
        std::string error;
        ASSERT_TRUE(ParseJson(line, &json, &error)) << error << ": " << line;
        CollectNames(json, pNames);
    }
}

bool IsSnakeCase(const std::string& name)
{
    return std::regex_match(name, std::regex("[a-z][a-z0-9]*(_[a-z0-9]+)*|zmrIFF0[0-9]"));
}

TEST(ZedctlJsonNames, EveryPrintedNameIsDocumentedAndEveryDocumentedNameIsPrinted)
{
    ResetDeRuz();
    WriteDebugIni(L"1");
    const std::wstring dir = ScratchDir(L"zedctl_json_names");
    const std::wstring drm = dir + L"\\report.doc", plain = dir + L"\\notes.txt", store = dir + L"\\store.dat";
    WriteBytes(drm, "<## ZEMRA DRM FILE - VER1.00 ##>" + std::string(40, 'x'));
    WriteBytes(plain, std::string(80, 'p'));
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --policy .DOC;.XLS;")) << clsAgent.Output();
    ASSERT_EQ(0u, RunProgram(L"zedctl.exe", L"store create --text .XLS;C:\\x " + Quoted(store)).dwExitCode);

    const std::vector<std::pair<std::string, std::wstring>> runs = {
        {"doctor", L"doctor --json --no-request"},
        {"check", L"check --json " + Quoted(drm)},
        {"policy", L"policy --json"},
        {"os", L"os --json"},
        {"lockname", L"lockname --json"},
        {"store show", L"store show --json " + Quoted(store)},
        {"encrypt", L"encrypt --json " + Quoted(plain) + L" " + Quoted(dir + L"\\encrypted.txt")},
        {"ade", L"ade --json " + Quoted(plain) + L" " + Quoted(dir + L"\\ade.txt")},
        {"mark", L"mark --json " + Quoted(drm) + L" 0"},
    };
    NamesByCommand printed;
    for (const auto& run : runs) AddPrintedNames(RunProgramSplit(L"zedctl.exe", run.second), &printed[run.first]);

    // The log: records of today's file, a cut record and a raw stretch, and --check.
    std::string log;
    for (const std::wstring& file : LogFiles()) {
        std::string bytes = ReadBytes(file);
        if (bytes.size() > log.size()) log = bytes;  // the runs above wrote the biggest
    }
    ASSERT_GT(log.size(), 8u);
    const std::wstring damaged = dir + L"\\20261222_ZEDED4ED.log";
    WriteBytes(damaged, std::string(20, '\0') + log.substr(0, log.size() - 3));
    AddPrintedNames(RunProgramSplit(L"zedctl.exe", L"log --json " + Quoted(damaged)), &printed["log"]);
    AddPrintedNames(RunProgramSplit(L"zedctl.exe", L"log --json --check " + Quoted(damaged)), &printed["log"]);

    NamesByCommand documented = DocumentedNames();
    for (const auto& command : printed) {
        SCOPED_TRACE(command.first);
        ASSERT_TRUE(documented.count(command.first)) << "no row for it in admin.md";
        for (const std::string& name : command.second) {
            EXPECT_TRUE(documented[command.first].count(name)) << name << " is printed but not documented";
            EXPECT_TRUE(IsSnakeCase(name)) << name;
        }
        for (const std::string& name : documented[command.first])
            EXPECT_TRUE(command.second.count(name)) << name << " is documented but not printed";
    }
    for (const auto& command : documented) EXPECT_TRUE(printed.count(command.first)) << command.first << " not run";
}

}  // namespace
