// zedctl's --json answers: each parses as one JSON object and tells the same facts as the
// text form of the same run; and the exit codes that scripts rely on, as tables.
#include "support/AgentSim.h"
#include "JsonReader.h"
#include "support/RequestChannel.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace zedtest;
using namespace zedjson;

namespace {

// JSON numbers are held as double, and std::to_string on a double would give "4105.000000". Going
// through an integer gives "4105", as the text form prints it; a fraction would be cut off.
std::string Number(const JsonValue& value)
{
    return std::to_string(static_cast<long long>(value.dValue));
}

// A file that begins with these 32 characters is one that the check command reports as protected.
const std::string g_drmHeader = "<## ZEMRA DRM FILE - VER1.00 ##>";

class ZedctlJsonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        m_dir = ScratchDir(L"zedctl_json");
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring PathOf(const wchar_t* pszName) const { return m_dir + L"\\" + pszName; }

    // Runs the subcommand in text and in JSON; the JSON answer must be one object with the
    // subcommand's name and the same exit code.
    void RunBoth(const std::wstring& args, ProcessResult* pText, JsonValue* pJson, const std::string& command)
    {
        *pText = RunProgramSplit(L"zedctl.exe", args);
        // The option goes directly behind the first word: "check a b" becomes "check --json a b",
        // and "store show F" becomes "store --json show F". A command without operands, such as
        // "os", has no space and gets the option at its end.
        size_t ofs = args.find(L' ');
        std::wstring jsonArgs =
            ofs == std::wstring::npos ? args + L" --json" : args.substr(0, ofs) + L" --json" + args.substr(ofs);
        ProcessResult json = RunProgramSplit(L"zedctl.exe", jsonArgs);
        EXPECT_EQ(pText->dwExitCode, json.dwExitCode) << Narrow(args) << ": " << json.output;
        std::vector<std::string> lines = Lines(json.output);
        // A failed ASSERT leaves only this function, not the test that called it, so the caller
        // has to look at HasFailure before it uses the JSON value.
        ASSERT_EQ(1u, lines.size()) << "one line, one object: " << json.output;
        std::string error;
        ASSERT_TRUE(ParseJson(lines[0], pJson, &error)) << error << ": " << lines[0];
        EXPECT_EQ(JsonValue::OBJECT, pJson->eKind);
        EXPECT_EQ(command, (*pJson)["command"].text) << lines[0];
    }

    std::wstring m_dir;
};

TEST_F(ZedctlJsonTest, EachAnswerParsesAndTellsWhatTheTextTells)
{
    InstallAgentFiles();
    const std::wstring drm = PathOf(L"report.doc"), plain = PathOf(L"notes.txt"), store = PathOf(L"store.dat");
    WriteBytes(drm, g_drmHeader + std::string(40, 'x'));
    WriteBytes(plain, "Plain notes, long enough for the header check to read its bytes.");
    // An entry with a backslash and a quote: the JSON form must escape both.
    ASSERT_EQ(
        0u,
        RunProgramSplit(L"zedctl.exe", L"store create --text \".doc;C:\\x\\\"y;.XLS\" " + Quoted(store)).dwExitCode);
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --policy .DOC;.XLS;")) << clsAgent.Output();

    struct Case {
        std::wstring args;
        std::string command;
        std::function<void(const ProcessResult&, const JsonValue&)> fnAgree;
    } cases[] = {
        {L"check " + Quoted(drm) + L" " + Quoted(plain) + L" " + Quoted(PathOf(L"missing.doc")) + L" " + Quoted(m_dir),
         "check",
         [&](const ProcessResult& text, const JsonValue& json) {
             std::vector<std::string> lines = Lines(text.output);
             ASSERT_EQ(4u, json["files"].elements.size());
             ASSERT_EQ(4u, lines.size()) << text.output;
             const char* const apszVerdicts[] = {"protected", "not protected", "not found", "unreadable"};
             for (size_t i = 0; i < 4; ++i) {
                 const JsonValue& file = json["files"].elements[i];
                 EXPECT_EQ(apszVerdicts[i], file["verdict"].text);
                 EXPECT_EQ(0u, lines[i].rfind(file["path"].text, 0)) << lines[i];
                 std::string shown =
                     file["verdict"].text + (file["detail"].text.empty() ? "" : " (" + file["detail"].text + ")");
                 EXPECT_EQ(shown, lines[i].substr(lines[i].size() - shown.size())) << lines[i];
             }
             EXPECT_EQ(2.0, json["exit"].dValue);
         }},
        {L"os", "os",
         [](const ProcessResult& text, const JsonValue& json) {
             EXPECT_TRUE(HasLine(text.output, "edition     " + Number(json["edition"]))) << text.output;
             EXPECT_TRUE(HasLine(text.output, "short name  " + json["short_name"].text)) << text.output;
             EXPECT_TRUE(HasLine(text.output, "long name   " + json["long_name"].text)) << text.output;
             EXPECT_TRUE(HasLine(text.output, std::string("64-bit      ") + (json["is_64bit"].bValue ? "yes" : "no")));
             const JsonValue& v = json["version"];
             EXPECT_TRUE(HasLine(text.output, "version     " + Number(v["major"]) + "." + Number(v["minor"]) + "." +
                                                  Number(v["build"]) + " SP " + Number(v["service_pack_major"]) + "." +
                                                  Number(v["service_pack_minor"])))
                 << text.output;
         }},
        {L"lockname", "lockname",
         [](const ProcessResult& text, const JsonValue& json) {
             EXPECT_EQ(std::vector<std::string>{json["name"].text}, Lines(text.output));
             EXPECT_EQ(0u, json["name"].text.rfind("Global\\PA_", 0));
         }},
        {L"policy", "policy",
         [](const ProcessResult& text, const JsonValue& json) {
             EXPECT_TRUE(json["loaded"].bValue);
             std::string list;
             for (const JsonValue& ext : json["extensions"].elements) list += ext.text + ";";
             EXPECT_EQ(".DOC;.XLS;", list);
             EXPECT_TRUE(HasLine(text.output, "list    " + list + "  (2 extensions)")) << text.output;
             EXPECT_TRUE(HasLine(text.output, "from    " + json["source"].text)) << text.output;
             EXPECT_TRUE(
                 HasLine(text.output, "master  " + json["master"]["path"].text + "  " + json["master"]["state"].text))
                 << text.output;
             EXPECT_TRUE(HasLine(text.output, "        " + json["cache"]["rule"].text)) << text.output;
         }},
        {L"store show " + Quoted(store), "store show",
         [&](const ProcessResult& text, const JsonValue& json) {
             EXPECT_TRUE(json["valid"].bValue);
             EXPECT_TRUE(HasLine(text.output, "store is valid"));
             EXPECT_EQ(Narrow(store), json["file"].text);
             EXPECT_TRUE(HasLine(text.output, "digest:             " + json["header"]["digest"].text));
             ASSERT_EQ(2u, json["extensions"].elements.size());
             ASSERT_EQ(1u, json["other_entries"].elements.size());
             EXPECT_EQ("C:\\x\"y", json["other_entries"].elements[0].text);
             for (const JsonValue& entry : json["extensions"].elements)
                 EXPECT_TRUE(HasLine(text.output, "  " + entry.text)) << entry.text;
             EXPECT_TRUE(HasLine(text.output, "  C:\\x\"y")) << text.output;
         }},
        {L"encrypt " + Quoted(plain) + L" " + Quoted(PathOf(L"encrypted.txt")), "encrypt",
         [](const ProcessResult& text, const JsonValue& json) {
             EXPECT_TRUE(json["ended"].bValue);
             EXPECT_TRUE(json["placed"].bValue);
             EXPECT_EQ(0.0, json["status"].dValue);
             EXPECT_EQ("zmrIFF02 -> " + Number(json["result"]) + " " + json["status_name"].text + " (" +
                           Number(json["status"]) + "): " + json["meaning"].text,
                       Lines(text.output).back());
         }},
        {L"ade " + Quoted(plain) + L" " + Quoted(PathOf(L"ade.txt")), "ade",
         [](const ProcessResult& text, const JsonValue& json) {
             EXPECT_EQ("IFERR_NOT_TARGET", json["status_name"].text);
             EXPECT_FALSE(json["placed"].bValue);
             EXPECT_EQ(4.0, json["exit"].dValue);
             EXPECT_EQ("zmrIFF05 -> " + Number(json["result"]) + " " + json["status_name"].text + " (" +
                           Number(json["status"]) + "): " + json["meaning"].text,
                       Lines(text.output).back());
         }},
        {L"mark " + Quoted(drm) + L" 0", "mark",
         [](const ProcessResult& text, const JsonValue& json) {
             std::vector<std::string> lines = Lines(text.output);
             ASSERT_EQ(4u, lines.size()) << text.output;
             EXPECT_EQ("zmrIFF03 -> " + Number(json["zmrIFF03"]["result"]) + " " +
                           json["zmrIFF03"]["status_name"].text + " (" + Number(json["zmrIFF03"]["status"]) + ")",
                       lines[0]);
             // The event carries each run's own process id.
             std::regex pid("@[0-9]+_");
             EXPECT_EQ(std::regex_replace(lines[1], pid, "@PID_"),
                       std::regex_replace("event " + json["event"].text, pid, "@PID_"));
             EXPECT_EQ("holding it for " + Number(json["held_seconds"]) + " s", lines[2]);
             EXPECT_EQ("zmrIFF04 -> " + Number(json["zmrIFF04"]["result"]) + " " +
                           json["zmrIFF04"]["status_name"].text + " (" + Number(json["zmrIFF04"]["status"]) + ")",
                       lines[3]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        ProcessResult text;
        JsonValue json;
        RunBoth(c.args, &text, &json, c.command);
        if (HasFailure()) return;
        // The answers with an outcome carry it; os and lockname have none beyond success.
        if (c.command == "os" || c.command == "lockname") {
            EXPECT_FALSE(json.Has("exit"));
            EXPECT_EQ(0u, text.dwExitCode);
        } else {
            EXPECT_EQ(JsonValue::NUMBER, json["exit"].eKind);
            EXPECT_EQ(static_cast<double>(text.dwExitCode), json["exit"].dValue);
        }
        c.fnAgree(text, json);
    }
}

TEST_F(ZedctlJsonTest, CheckExitCodeTellsProtectedNotProtectedAndNotFoundApart)
{
    const std::wstring drm = Quoted(PathOf(L"report.doc")), plain = Quoted(PathOf(L"notes.txt"));
    const std::wstring missing = Quoted(PathOf(L"missing.doc")), folder = Quoted(m_dir);
    WriteBytes(PathOf(L"report.doc"), g_drmHeader + std::string(40, 'x'));
    WriteBytes(PathOf(L"notes.txt"), std::string(80, 'p'));
    // The highest code among the files wins, wherever the file stands: 0 for protected, 1 for not
    // protected, 2 for absent or unreadable. A missing file ahead of a protected one gives 2, just
    // as it does behind a plain one.
    const struct {
        std::wstring files;
        DWORD dwExit;
    } cases[] = {
        {drm, 0},
        {drm + L" " + drm, 0},
        {plain, 1},
        {drm + L" " + plain, 1},
        {missing, 2},
        {folder, 2},
        {plain + L" " + missing, 2},
        {missing + L" " + drm, 2},
    };
    for (const auto& c : cases) {
        ProcessResult r = RunProgramSplit(L"zedctl.exe", L"check " + c.files);
        EXPECT_EQ(c.dwExit, r.dwExitCode) << Narrow(c.files) << ": " << r.output;
        // An absent file is part of the answer and not an error of the tool, so nothing goes to
        // the errors even with exit code 2.
        EXPECT_EQ("", r.errors) << Narrow(c.files);
    }
}

TEST_F(ZedctlJsonTest, TimeoutGivesUpEarlyAndSaysTheRequestMayStillBeServed)
{
    InstallAgentFiles();
    WriteBytes(PathOf(L"report.doc"), "Report for the mail, long enough for the header check.");
    CAgentSim clsAgent;
    // It keeps each slot claimed and never answers: the tool sees the request in its slot.
    ASSERT_TRUE(clsAgent.Start(L"--serve --no-answer --keep-slots --policy .DOC;")) << clsAgent.Output();
    // Two commands in two forms make four requests, and the agent lets go of none of the slots.
    // The patterns below therefore accept any slot number.
    for (const wchar_t* pszCommand : {L"encrypt", L"ade"}) {
        std::wstring operands = Quoted(PathOf(L"report.doc")) + L" " + Quoted(PathOf(L"copy.doc"));
        DWORD dwStart = GetTickCount();
        ProcessResult r = RunProgramSplit(L"zedctl.exe", std::wstring(pszCommand) + L" --timeout 1 " + operands);
        // Unsigned subtraction stays right when the tick count wraps past zero between the two
        // readings.
        DWORD dwTook = GetTickCount() - dwStart;
        EXPECT_EQ(6u, r.dwExitCode) << r.output << r.errors;
        // The bound is wide, so a slow machine passes, but still a tenth of the time the library
        // itself would wait.
        EXPECT_LT(dwTook, 30000u) << "well before the library's 300 s";
        std::vector<std::string> lines = Lines(r.output);
        ASSERT_EQ(2u, lines.size()) << r.output;
        EXPECT_TRUE(std::regex_match(lines[0], std::regex("request placed in slot [0-9]+; waiting for the agent .*")))
            << lines[0];
        // Any time from 1.0 to 1.9 s is accepted, which leaves room for the tool to notice the end
        // of its one second a little late.
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("gave up after 1\\.[0-9] s \\(request placed\\): the library "
                                                          "still waits, up to 300 s, and the agent may still serve "
                                                          "the request")))
            << lines[1];

        ProcessResult json =
            RunProgramSplit(L"zedctl.exe", std::wstring(pszCommand) + L" --json --timeout 1 " + operands);
        JsonValue value;
        std::string error;
        ASSERT_TRUE(ParseJson(json.output, &value, &error)) << error << ": " << json.output;
        EXPECT_FALSE(value["ended"].bValue);
        EXPECT_TRUE(value["placed"].bValue);
        EXPECT_EQ(JsonValue::NUMBER, value["slot"].eKind);
        // The status must be null and not 0: 0 is IFERR_SUCCESS, and a script would take it for a
        // finished copy.
        EXPECT_EQ(JsonValue::NUL, value["status"].eKind);
        // The tool may not give up before the second it was given is over.
        EXPECT_GE(value["call_ms"].dValue, 1000.0);
        EXPECT_EQ(6.0, value["exit"].dValue);
    }
}

}  // namespace
