// The log as fresh processes write it: the INI switch, the record format and its limits.
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

using namespace zedtest;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDeRuz(); }
    void TearDown() override { ResetDeRuz(); }

    ProcessResult Probe(const std::wstring& mode, const std::wstring& arg)
    {
        ProcessResult r = RunProgram(L"logprobe.exe", mode + L" \"" + arg + L"\"");
        EXPECT_EQ(0u, r.dwExitCode) << r.output;
        return r;
    }
};

TEST_F(LogTest, DebugSwitchDecidesOnInfoRecordsOnly)
{
    struct Case {
        const wchar_t* pszValue;  // null: INI without the key
        bool bIniFile;
        bool bInfoWritten;
    } cases[] = {
        {L"0", true, false},  {L"-1", true, false},  {L"abc", true, false},       {L"", true, false},
        {NULL, true, false},  {NULL, false, false},  {L"1", true, true},          {L"2", true, true},
        {L"  1", true, true}, {L"1abc", true, true}, {L"2147483647", true, true},
    };
    for (const Case& c : cases) {
        std::string label = c.bIniFile ? (c.pszValue ? "Debug=" + Narrow(c.pszValue) : "no key") : "no INI";
        ResetDeRuz();
        if (c.bIniFile) WriteDebugIni(c.pszValue);
        ProcessResult r = Probe(L"levels", L"t");
        std::vector<LogLine> lines = ReadLog();
        EXPECT_EQ(c.bInfoWritten, LogHas(lines, 'I', "info t")) << label;
        EXPECT_TRUE(LogHas(lines, 'A', "alert t")) << label;
        EXPECT_TRUE(LogHas(lines, 'E', "error t")) << label;
        EXPECT_EQ(c.bInfoWritten ? 3u : 2u, lines.size()) << label;
        // Whatever the switch, the host's run-time library keeps its "C" locale.
        EXPECT_TRUE(std::regex_search(r.output, std::regex("locale=C\\s"))) << label << ": " << r.output;
    }
}

TEST_F(LogTest, RecordLayoutOnDisk)
{
    WriteDebugIni(L"1");
    ProcessResult r = Probe(L"levels", L"layout");
    std::smatch ids;
    ASSERT_TRUE(std::regex_search(r.output, ids, std::regex("pid=([0-9A-F]+) tid=([0-9A-F]+)")));
    std::string pidtid = (ids[1].length() < 4 ? std::string(4 - ids[1].length(), '0') : "") + ids[1].str() + ":" +
                         (ids[2].length() < 4 ? std::string(4 - ids[2].length(), '0') : "") + ids[2].str();

    std::vector<std::wstring> files = LogFiles();
    ASSERT_EQ(1u, files.size());
    SYSTEMTIME st;
    GetLocalTime(&st);
    wchar_t szName[64];
    swprintf(szName, 64, L"%04d%02d%02d_ZEDED4ED.log", st.wYear, st.wMonth, st.wDay);
    EXPECT_EQ(DumpDir() + L"\\" + szName, files[0]);

    std::string raw = ReadBytes(files[0]);
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ("\xF2\xF4", raw.substr(0, 2));  // a new file starts with the scrambled CR LF

    std::vector<LogLine> lines = ReadLog();
    ASSERT_EQ(3u, lines.size());
    const char* marks[] = {"   ", "<A>", "<E>"};
    const char* messages[] = {"info layout", "alert layout", "error layout"};
    size_t ofs = 0;
    for (int i = 0; i < 3; ++i) {
        std::regex form(std::string("\r\n") + marks[i] + "\\[\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[" + pidtid +
                        "\\] " + messages[i]);
        EXPECT_TRUE(std::regex_match(lines[i].text, form)) << lines[i].text;
        // Each record is its scrambled text followed by the plain separator, nothing between.
        ofs += lines[i].text.size();
        EXPECT_EQ("@!@", raw.substr(ofs, 3));
        ofs += 3;
    }
    EXPECT_EQ(raw.size(), ofs);
    // Byte 1 of a record is LF scrambled with position 1.
    EXPECT_EQ(static_cast<char>(~'\n' ^ 1), raw[1]);
}

TEST_F(LogTest, LongMessageIsCutToTheRecordLimit)
{
    WriteDebugIni(L"1");
    Probe(L"long", L"");
    std::vector<LogLine> lines = ReadLog();
    ASSERT_EQ(1u, lines.size());
    const std::string& text = lines[0].text;
    // Prefix and message hold at most 4095 characters; the ANSI text at most 4092 bytes.
    EXPECT_EQ(4092u, text.size());
    EXPECT_EQ(std::string(4092 - 33, 'x'), lines[0].message);

    // The position counter wraps: byte 256 is scrambled with 0, like byte 0.
    std::string raw = ReadBytes(LogFiles()[0]);
    ASSERT_GT(raw.size(), 256u);
    EXPECT_EQ(static_cast<char>(~text[256]), raw[256]);
    EXPECT_EQ("@!@", raw.substr(4092));
}

// In the code page of the run: CTest runs this test also under locales (LC_ALL) whose ANSI
// code page takes two or three bytes for the character, and names that code page in
// ZED_LOG_CODE_PAGE.
TEST_F(LogTest, LongRecordIsCutAtTheLastWholeCharacterOfTheCodePage)
{
    // A character of one UTF-16 unit, and one of a surrogate pair that is never split.
    for (const wchar_t* pszCodePoint : {L"4E2D", L"1F600"}) {
        std::string label = "U+" + Narrow(pszCodePoint);
        ResetDeRuz();
        WriteDebugIni(L"1");
        std::string output = Probe(L"wide", pszCodePoint).output;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(output, found, std::regex("acp=(\\d+) char=([0-9A-F]+)"))) << output;
        wchar_t szCodePage[16] = {};
        if (GetEnvironmentVariableW(L"ZED_LOG_CODE_PAGE", szCodePage, 16) > 0) {
            ASSERT_EQ(Narrow(szCodePage), found[1].str()) << "the locale of the run gives another code page";
        }
        label += " in code page " + found[1].str();
        std::string hex = found[2].str(), charBytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            charBytes += static_cast<char>(std::stoi(hex.substr(i, 2), NULL, 16));
        ASSERT_FALSE(charBytes.empty()) << label;

        std::vector<LogLine> lines = ReadLog();
        ASSERT_EQ(1u, lines.size()) << label;
        // The 33 characters of the prefix and 47 of the message are one byte each; then as
        // many whole characters as fit into the record's 4092 bytes.
        const size_t cbAscii = 33 + 47, cbMax = 4092;
        size_t cWhole = std::min<size_t>(1400, (cbMax - cbAscii) / charBytes.size());
        std::string message = std::string(47, 'a');
        for (size_t i = 0; i < cWhole; ++i) message += charBytes;
        EXPECT_EQ(cbAscii + cWhole * charBytes.size(), lines[0].text.size()) << label;
        EXPECT_EQ(message, lines[0].message) << label;
    }
}

TEST_F(LogTest, ModuleNameFallsBackToTheExecutable)
{
    Probe(L"noname", L"n");
    std::vector<std::wstring> files = LogFiles();
    ASSERT_EQ(1u, files.size());
    EXPECT_NE(std::wstring::npos, files[0].find(L"_logprobe.log")) << Narrow(files[0]);
}

TEST_F(LogTest, DebugChangedWhileRunningWaitsForTheNextProcess)
{
    WriteDebugIni(L"0");
    Probe(L"reread", L"r");
    std::vector<LogLine> lines = ReadLog();
    EXPECT_TRUE(lines.empty());
    Probe(L"levels", L"next");
    EXPECT_TRUE(LogHas(ReadLog(), 'I', "info next"));
}

TEST_F(LogTest, MissingDumpFolderWritesNothingAndChangesNoResult)
{
    std::wstring dir = ScratchDir(L"logdump");
    std::wstring file = dir + L"\\protected.bin";
    WriteBytes(file, "<## ZEMRA DRM FILE - VER1.00 ##>" + std::string(32, 'p'));
    WriteDebugIni(L"1");
    EXPECT_NE(std::string::npos, Probe(L"check", file).output.find("zmrIFF01=1"));
    EXPECT_TRUE(LogHas(ReadLog(), 'I', "zmrIFF01 start"));

    RemoveDumpFolder();
    EXPECT_NE(std::string::npos, Probe(L"check", file).output.find("zmrIFF01=1"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(DumpDir().c_str()));
}

}  // namespace
