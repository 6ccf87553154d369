// zedctl.exe as people run it: a separate process, its exit codes, stdout and stderr.
#include "support/TestEnv.h"

#include "agent/OsInfo.h"
#include "common/LogFormat.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

ProcessResult Zedctl(const std::wstring& args) { return RunProgramSplit(L"zedctl.exe", args); }

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t ofs = 0, ofsEnd;
    while ((ofsEnd = text.find("\r\n", ofs)) != std::string::npos) {
        lines.push_back(text.substr(ofs, ofsEnd - ofs));
        ofs = ofsEnd + 2;
    }
    if (ofs < text.size()) lines.push_back(text.substr(ofs));
    return lines;
}

bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : Lines(text)) {
        if (l == line) return true;
    }
    return false;
}

// One stderr line "zedctl: ..." and nothing on stdout.
void ExpectOneErrorLine(const ProcessResult& r, const std::string& label)
{
    std::vector<std::string> errors = Lines(r.errors);
    ASSERT_EQ(1u, errors.size()) << label << ": " << r.errors;
    EXPECT_EQ(0u, errors[0].rfind("zedctl: ", 0)) << label << ": " << r.errors;
}

// A log record as the library stores it: the text scrambled by the core's own transform.
std::string Record(const std::string& text)
{
    std::string bytes = text;
    ScrambleLogText(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size());
    return bytes + LOG_RECORD_SEPARATOR;
}

// The UTF-8 form of ANSI text as this machine's code page reads it.
std::string AnsiAsUtf8(const std::string& ansi)
{
    wchar_t wsz[256] = {};
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wsz, 256);
    return Narrow(wsz);
}

TEST(Zedctl, HelpListsTheSubcommands)
{
    for (const wchar_t* pszArgs : {L"--help", L"help", L""}) {
        ProcessResult r = Zedctl(pszArgs);
        std::string label = "zedctl " + Narrow(pszArgs);
        EXPECT_EQ(*pszArgs ? 0u : 2u, r.dwExitCode) << label;
        EXPECT_NE(std::string::npos, r.output.find("  check FILE...")) << label << ": " << r.output;
        EXPECT_NE(std::string::npos, r.output.find("  log [FILE...]")) << label << ": " << r.output;
        EXPECT_EQ("", r.errors) << label;
    }
}

TEST(Zedctl, WrongArgumentsGiveOneErrorLineAndExit2)
{
    for (const wchar_t* pszArgs : {L"frobnicate", L"check", L"--frobnicate x"}) {
        ProcessResult r = Zedctl(pszArgs);
        std::string label = "zedctl " + Narrow(pszArgs);
        EXPECT_EQ(2u, r.dwExitCode) << label;
        EXPECT_EQ("", r.output) << label;
        ExpectOneErrorLine(r, label);
    }
}

TEST(Zedctl, CheckTellsHeaderFilesFromPlainOnes)
{
    std::wstring dir = ScratchDir(L"zedctl_check");
    std::wstring drm = dir + L"\\report.doc", plain = dir + L"\\notes.txt", missing = dir + L"\\missing.doc";
    WriteBytes(drm, "<## ZEMRA DRM FILE - VER1.00 ##>" + std::string(40, 'x'));
    WriteBytes(plain, std::string(80, 'p'));

    ProcessResult r = Zedctl(L"check " + Quoted(drm) + L" " + Quoted(plain) + L" " + Quoted(missing));
    EXPECT_EQ(0u, r.dwExitCode);
    EXPECT_EQ("", r.errors);
    // Paths padded to one column, then the verdict.
    EXPECT_EQ((std::vector<std::string>{Narrow(drm) + "   protected (DRM header)", Narrow(plain) + "    not protected",
                                        Narrow(missing) + "  not found"}),
              Lines(r.output));
}

TEST(Zedctl, LogDecodesRecordsIntoReadableLines)
{
    std::wstring dir = ScratchDir(L"zedctl_log");
    std::string records = Record("\r\n   [12/22 14:07:09][1A2C:0F30] zmrIFF01 start") +
                          Record("\r\n<A>[03/05 00:00:00][12345:0F30] alert caf\xE9") +
                          Record("\r\n<E>[12/31 23:59:59][0004:0008] error 5") + Record("\r\nno\tprefix");
    WriteBytes(dir + L"\\20261222_ZEDED4ED.log", records);
    WriteBytes(dir + L"\\copy.log", records);

    ProcessResult r = Zedctl(L"log " + Quoted(dir + L"\\20261222_ZEDED4ED.log"));
    EXPECT_EQ(0u, r.dwExitCode);
    EXPECT_EQ("", r.errors);
    EXPECT_EQ((std::vector<std::string>{"2026-12-22 14:07:09  INFO   1A2C:0F30  zmrIFF01 start",
                                        "2026-03-05 00:00:00  ALERT  12345:0F30  alert " + AnsiAsUtf8("caf\xE9"),
                                        "2026-12-31 23:59:59  ERROR  0004:0008  error 5", "RAW  no\\tprefix"}),
              Lines(r.output));

    // Without a dated file name there is no year.
    r = Zedctl(L"log " + Quoted(dir + L"\\copy.log"));
    EXPECT_EQ(0u, r.dwExitCode);
    EXPECT_TRUE(HasLine(r.output, "12/22 14:07:09  INFO   1A2C:0F30  zmrIFF01 start")) << r.output;
}

TEST(Zedctl, UnreadableLogFileGivesAnErrorLineAndTheOthersStillPrint)
{
    std::wstring dir = ScratchDir(L"zedctl_log_missing");
    WriteBytes(dir + L"\\20261222_ZEDED4ED.log", Record("\r\n<E>[12/22 14:07:09][1A2C:0F30] still here"));

    ProcessResult r = Zedctl(L"log " + Quoted(dir + L"\\none.log") + L" " + Quoted(dir + L"\\20261222_ZEDED4ED.log"));
    EXPECT_EQ(1u, r.dwExitCode);
    ExpectOneErrorLine(r, "missing log");
    EXPECT_NE(std::string::npos, r.errors.find(Narrow(dir + L"\\none.log"))) << r.errors;
    EXPECT_TRUE(HasLine(r.output, "2026-12-22 14:07:09  ERROR  1A2C:0F30  still here")) << r.output;

    // A folder cannot be read as a log file either.
    r = Zedctl(L"log " + Quoted(dir));
    EXPECT_EQ(1u, r.dwExitCode);
    ExpectOneErrorLine(r, "folder");
}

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
        EXPECT_EQ(2u, r.dwExitCode) << Narrow(pszArgs);
        EXPECT_EQ("", r.output) << Narrow(pszArgs);
        ExpectOneErrorLine(r, Narrow(pszArgs));
    }
}

TEST(Zedctl, OsShowsTheLibrarysClassification)
{
    COSInfoEx clsOsInfo;
    clsOsInfo.QueryOSInfo();
    const SOsEditionName& stName = g_staOsEditionNames[clsOsInfo.m_nEdition];
    std::string version = std::to_string(clsOsInfo.m_dwMajorVersion) + "." +
                          std::to_string(clsOsInfo.m_dwMinorVersion) + "." + std::to_string(clsOsInfo.m_dwBuildNumber) +
                          " SP " + std::to_string(clsOsInfo.m_dwServicePackMajor) + "." +
                          std::to_string(clsOsInfo.m_dwServicePackMinor);

    ProcessResult r = Zedctl(L"os");
    EXPECT_EQ(0u, r.dwExitCode);
    EXPECT_EQ("", r.errors);
    EXPECT_EQ((std::vector<std::string>{
                  "edition     " + std::to_string(clsOsInfo.m_nEdition), "short name  " + Narrow(stName.pszShortName),
                  "long name   " + Narrow(stName.pszLongName),
                  std::string("64-bit      ") + (clsOsInfo.m_bIs64Bit ? "yes" : "no"), "version     " + version}),
              Lines(r.output));

    r = Zedctl(L"os extra");
    EXPECT_EQ(2u, r.dwExitCode);
    ExpectOneErrorLine(r, "os extra");
}

}  // namespace
