// zedctl log: the library's log decoded, checked, filtered and shown byte for byte, in text and JSON.
#include "support/TestEnv.h"

#include "common/Handles.h"
#include "common/LogFormat.h"
#include "common/LogReader.h"
#include "JsonReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

using namespace zedtest;
using namespace zedjson;

namespace {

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

TEST(Zedctl, LogDecodesRecordsIntoReadableLines)
{
    std::wstring dir = ScratchDir(L"zedctl_log");
    std::string records = Record("\r\n   [12/22 14:07:09][1A2C:0F30] zmrIFF01 start") +
                          Record("\r\n<A>[03/05 00:00:00][12345:0F30] alert caf\xE9") +
                          Record("\r\n<E>[12/31 23:59:59][0004:0008] error 5");
    WriteBytes(dir + L"\\20261222_ZEDED4ED.log", records);
    WriteBytes(dir + L"\\copy.log", records);

    ProcessResult r = Zedctl(L"log " + Quoted(dir + L"\\20261222_ZEDED4ED.log"));
    EXPECT_EQ(0u, r.dwExitCode);
    EXPECT_EQ("", r.errors);
    EXPECT_EQ((std::vector<std::string>{"2026-12-22 14:07:09  INFO   1A2C:0F30  zmrIFF01 start",
                                        "2026-03-05 00:00:00  ALERT  12345:0F30  alert " + AnsiAsUtf8("caf\xE9"),
                                        "2026-12-31 23:59:59  ERROR  0004:0008  error 5"}),
              Lines(r.output));

    // A renamed file: each record's year is the latest in which its date does not come after
    // the file's last write; with no usable time it is unknown.
    struct Case {
        const char* pszLabel;
        WORD wYear, wMonth, wDay;
        std::vector<std::string> years;
    } cases[] = {
        {"written on 1 June", 2026, 6, 1, {"2025-12-22", "2026-03-05", "2025-12-31"}},
        {"written on 31 December", 2026, 12, 31, {"2026-12-22", "2026-03-05", "2026-12-31"}},
        {"written on 5 March", 2030, 3, 5, {"2029-12-22", "2030-03-05", "2029-12-31"}},
        {"written before any log could be", 1975, 1, 2, {"\?\?\?\?-12-22", "\?\?\?\?-03-05", "\?\?\?\?-12-31"}},
    };
    for (const Case& c : cases) {
        SYSTEMTIME stLocal = {};
        stLocal.wYear = c.wYear;
        stLocal.wMonth = c.wMonth;
        stLocal.wDay = c.wDay;
        stLocal.wHour = 12;
        FILETIME ftLocal, ftUtc;
        ASSERT_TRUE(SystemTimeToFileTime(&stLocal, &ftLocal) && LocalFileTimeToFileTime(&ftLocal, &ftUtc));
        ASSERT_TRUE(SetLastWriteTime(dir + L"\\copy.log", ftUtc)) << c.pszLabel;
        WIN32_FILE_ATTRIBUTE_DATA stData = {};
        ASSERT_TRUE(GetFileAttributesExW((dir + L"\\copy.log").c_str(), GetFileExInfoStandard, &stData));
        if (CompareFileTime(&stData.ftLastWriteTime, &ftUtc) != 0) {
            ADD_FAILURE() << c.pszLabel << ": the file system did not keep the time";
            continue;
        }
        r = Zedctl(L"log " + Quoted(dir + L"\\copy.log"));
        EXPECT_EQ(0u, r.dwExitCode) << c.pszLabel;
        EXPECT_EQ((std::vector<std::string>{c.years[0] + " 14:07:09  INFO   1A2C:0F30  zmrIFF01 start",
                                            c.years[1] + " 00:00:00  ALERT  12345:0F30  alert " + AnsiAsUtf8("caf\xE9"),
                                            c.years[2] + " 23:59:59  ERROR  0004:0008  error 5"}),
                  Lines(r.output))
            << c.pszLabel;
        char szWritten[16];
        snprintf(szWritten, sizeof(szWritten), "%04u-%02u-%02u", c.wYear, c.wMonth, c.wDay);
        std::string note = "no date in its name and no file time: the year is shown as ????";
        if (c.years[0][0] != '?')
            note =
                std::string("no date in its name: the year comes from the file's last write time (") + szWritten + ")";
        EXPECT_EQ("zedctl: " + Narrow(dir + L"\\copy.log") + ": " + note + "\r\n", r.errors) << c.pszLabel;
    }
}

// Bytes that a hex dump line "RAW  @OFFSET  XX XX ...  |...|" shows, with their offset.
bool ParseRawLine(const std::string& line, size_t* pofs, std::string* pBytes)
{
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("RAW  @([0-9A-F]{8,}) ((?: [0-9A-F]{2})+) *  \\|.*\\|"))) return false;
    *pofs = std::stoul(m[1].str(), NULL, 16);
    pBytes->clear();
    std::string hex = m[2].str();
    for (size_t i = 0; i < hex.size(); i += 3) *pBytes += static_cast<char>(std::stoi(hex.substr(i + 1, 2), NULL, 16));
    return true;
}

TEST(Zedctl, LogShowsEveryByteAndCheckTellsACleanLogFromADamagedOne)
{
    struct Part {
        LogPieceKind eKind;
        std::string bytes;
    };
    const std::string r1 = Record("\r\n   [12/22 14:07:09][1A2C:0F30] zmrIFF01 start");
    const std::string r2 = Record("\r\n<E>[12/22 14:07:10][1A2C:0F30] error 5");
    const std::string r3 = Record("\r\n<A>[12/22 14:07:11][1A2C:0F30] the last record");
    std::string random(20000, '\0');
    unsigned nSeed = 12345;
    for (char& ch : random) ch = static_cast<char>((nSeed = nSeed * 1103515245u + 12345u) >> 23);
    random[0] = 'R';  // not the scrambled line break a record starts with
    std::string overlong = Record("\r\n   [12/22 14:07:09][1A2C:0F30] " + std::string(5000, 'x'));
    // "?_=" at bytes 128 to 130 of a record's text is stored as the separator's bytes.
    std::string inner = Record("\r\n   [12/22 14:07:09][1A2C:0F30] " + std::string(95, 'm') + "?_= and on");
    ASSERT_EQ("@!@", inner.substr(128, 3));
    struct Case {
        const char* pszLabel;
        std::vector<Part> parts;
    } cases[] = {
        {"clean log", {{LOGPIECE_RECORD, r1}, {LOGPIECE_RECORD, r2}, {LOGPIECE_RECORD, r3}}},
        {"empty file", {}},
        {"clean log, a text that holds the separator's bytes",
         {{LOGPIECE_RECORD, r1}, {LOGPIECE_RECORD, inner}, {LOGPIECE_RECORD, r2}}},
        {"truncated log", {{LOGPIECE_RECORD, r1}, {LOGPIECE_RECORD, r2}, {LOGPIECE_CUT, r3.substr(0, r3.size() - 8)}}},
        {"random bytes", {{LOGPIECE_RAW, random}}},
        {"text file", {{LOGPIECE_RAW, "Quarterly figures, nothing protected here.\r\nSecond line\r\n"}}},
        {"stretch longer than a record", {{LOGPIECE_RECORD, r1}, {LOGPIECE_RAW, overlong}, {LOGPIECE_RECORD, r2}}},
        {"record, then a stretch without a line break, then a record",
         {{LOGPIECE_RECORD, r1}, {LOGPIECE_RAW, r3.substr(20, 20)}, {LOGPIECE_RECORD, r2}}},
        {"record, then text, then a cut record",
         {{LOGPIECE_RECORD, r1}, {LOGPIECE_RAW, "Hello there"}, {LOGPIECE_CUT, r2.substr(0, r2.size() - 6)}}},
        {"text without the record's form",
         {{LOGPIECE_RECORD, r1}, {LOGPIECE_RAW, Record("\r\nno\tprefix")}, {LOGPIECE_RECORD, r2}}},
    };
    std::wstring dir = ScratchDir(L"zedctl_log_damage");
    for (const Case& c : cases) {
        std::string bytes, rawBytes;
        size_t cRecords = 0, cCut = 0, cRaw = 0;
        for (const Part& part : c.parts) {
            bytes += part.bytes;
            cRecords += part.eKind == LOGPIECE_RECORD;
            cCut += part.eKind == LOGPIECE_CUT;
            if (part.eKind == LOGPIECE_RAW) {
                ++cRaw;
                rawBytes += part.bytes;
            }
        }
        bool bStartsLikeLog = c.parts.empty() || c.parts[0].eKind != LOGPIECE_RAW;
        bool bClean = bStartsLikeLog && cCut == 0 && cRaw == 0;
        std::wstring path = dir + L"\\20261222_ZEDED4ED.log";
        WriteBytes(path, bytes);

        std::string summary = std::to_string(cRecords) + " records, " + std::to_string(cRaw) + " raw stretches (" +
                              std::to_string(rawBytes.size()) + " bytes), " + std::to_string(cCut) + " cut records" +
                              (bStartsLikeLog ? "" : ", does not start like a log") +
                              (bClean ? ": a clean log" : ": not a clean log");
        ProcessResult r = Zedctl(L"log --check " + Quoted(path));
        EXPECT_EQ(bClean ? 0u : 3u, r.dwExitCode) << c.pszLabel;
        EXPECT_EQ(Narrow(path) + ": " + summary + "\r\n", r.output) << c.pszLabel;

        // A file without a single record is not shown unless its bytes are asked for.
        bool bNoRecord = !bytes.empty() && cRecords == 0 && cCut == 0;
        r = Zedctl(L"log " + Quoted(path));
        if (bNoRecord) {
            EXPECT_EQ(5u, r.dwExitCode) << c.pszLabel;  // failed
            EXPECT_EQ("", r.output) << c.pszLabel;
            EXPECT_EQ("zedctl: " + Narrow(path) + " holds no log record: nothing shown (--raw shows its bytes)\r\n",
                      r.errors)
                << c.pszLabel;
            r = Zedctl(L"log --raw " + Quoted(path));
        }
        EXPECT_EQ(0u, r.dwExitCode) << c.pszLabel;
        EXPECT_EQ(bClean, r.errors.empty()) << c.pszLabel << ": " << r.errors;
        EXPECT_EQ(!bClean, r.errors.find(summary) != std::string::npos) << c.pszLabel << ": " << r.errors;
        EXPECT_EQ(!bStartsLikeLog, r.errors.find("does not start like a log") != std::string::npos) << c.pszLabel;
        // Every raw byte on a line of its own offset; every record on one line.
        std::string shownRaw;
        size_t cRecordLines = 0, cCutLines = 0;
        for (const std::string& line : Lines(r.output)) {
            size_t ofs = 0;
            std::string lineBytes;
            if (ParseRawLine(line, &ofs, &lineBytes)) {
                EXPECT_EQ(bytes.substr(ofs, lineBytes.size()), lineBytes) << c.pszLabel << ": " << line;
                shownRaw += lineBytes;
            } else if (line.rfind("CUT  ", 0) == 0) {
                ++cCutLines;
            } else {
                ++cRecordLines;
            }
        }
        EXPECT_EQ(rawBytes, shownRaw) << c.pszLabel;
        EXPECT_EQ(cRecords, cRecordLines) << c.pszLabel;
        EXPECT_EQ(cCut, cCutLines) << c.pszLabel;
    }
}

TEST(Zedctl, UnreadableLogFileGivesAnErrorLineAndTheOthersStillPrint)
{
    std::wstring dir = ScratchDir(L"zedctl_log_missing");
    WriteBytes(dir + L"\\20261222_ZEDED4ED.log", Record("\r\n<E>[12/22 14:07:09][1A2C:0F30] still here"));

    ProcessResult r = Zedctl(L"log " + Quoted(dir + L"\\none.log") + L" " + Quoted(dir + L"\\20261222_ZEDED4ED.log"));
    EXPECT_EQ(5u, r.dwExitCode);
    ExpectOneErrorLine(r, "missing log");
    EXPECT_NE(std::string::npos, r.errors.find(Narrow(dir + L"\\none.log"))) << r.errors;
    EXPECT_TRUE(HasLine(r.output, "2026-12-22 14:07:09  ERROR  1A2C:0F30  still here")) << r.output;

    // A folder cannot be read as a log file either.
    r = Zedctl(L"log " + Quoted(dir));
    EXPECT_EQ(5u, r.dwExitCode);
    ExpectOneErrorLine(r, "folder");
}

TEST(Zedctl, LogPrefixMustMatchExactlyOrItsBytesShowAsTheyAre)
{
    const std::string before = Record("\r\n   [12/22 14:07:08][1A2C:0F30] before");
    const std::string after = Record("\r\n<E>[12/22 14:07:10][1A2C:0F30] after");
    struct Case {
        const char* pszText;
        const char* pszLine;  // null: not a record
    } cases[] = {
        {"\r\n   [03/05 14:07:09][1A2C:0F30] m", "2026-03-05 14:07:09  INFO   1A2C:0F30  m"},
        {"\r\n<A>[03/05 14:07:09][12345:0F30] m", "2026-03-05 14:07:09  ALERT  12345:0F30  m"},
        {"\r\n<E>[03/05 14:07:09][0004:FFFFFFFF] m", "2026-03-05 14:07:09  ERROR  0004:FFFFFFFF  m"},
        {"\r\n   [03/05 14:07:09][1A2C:0F30] ", "2026-03-05 14:07:09  INFO   1A2C:0F30  "},
        {"\r\n   [ 3/05 14:07:09][1A2C:0F30] m", NULL},
        {"\r\n   [+3/05 14:07:09][1A2C:0F30] m", NULL},
        {"\r\n   [03/05 14:07:09][ 1A2C:0F30] m", NULL},
        {"\r\n   [03/05 14:07:09][0x1A2C:0F30] m", NULL},
        {"\r\n   [03/05 14:07:09][1a2c:0F30] m", NULL},
        {"\r\n   [03/05 14:07:09][01A2C:0F30] m", NULL},
        {"\r\n   [03/05 14:07:09][1A2:0F30] m", NULL},
        {"\r\n   [03/05 14:07:09][1A2C:0F30]m", NULL},
        {"\r\n   [03/05 14:07:09][123456789:0F30] m", NULL},
        {"\r\n   [13/05 14:07:09][1A2C:0F30] m", NULL},
        {"\r\n   [03/05 24:07:09][1A2C:0F30] m", NULL},
        {"\r\n   [03/05  14:07:09][1A2C:0F30] m", NULL},
        {"\r\n<I>[03/05 14:07:09][1A2C:0F30] m", NULL},
    };
    std::wstring path = ScratchDir(L"zedctl_log_prefix") + L"\\20261222_ZEDED4ED.log";
    for (const Case& c : cases) {
        std::string middle = Record(c.pszText);
        WriteBytes(path, before + middle + after);
        ProcessResult r = Zedctl(L"log " + Quoted(path));
        EXPECT_EQ(0u, r.dwExitCode) << c.pszText;
        std::vector<std::string> lines = Lines(r.output);
        ASSERT_LE(3u, lines.size()) << c.pszText;
        EXPECT_EQ("2026-12-22 14:07:08  INFO   1A2C:0F30  before", lines.front()) << c.pszText;
        EXPECT_EQ("2026-12-22 14:07:10  ERROR  1A2C:0F30  after", lines.back()) << c.pszText;
        if (c.pszLine != NULL) {
            EXPECT_EQ((std::vector<std::string>{lines.front(), c.pszLine, lines.back()}), lines) << c.pszText;
            continue;
        }
        std::string shown;
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            size_t ofs = 0;
            std::string lineBytes;
            ASSERT_TRUE(ParseRawLine(lines[i], &ofs, &lineBytes)) << c.pszText << ": " << lines[i];
            EXPECT_EQ(before.size() + shown.size(), ofs) << c.pszText;
            shown += lineBytes;
        }
        EXPECT_EQ(middle, shown) << c.pszText;
    }
}

TEST(Zedctl, LogEscapesWhatALineCannotShowSoThatNoTwoRecordsLookAlike)
{
    struct Case {
        std::string message;
        std::string shown;
    } cases[] = {
        {"plain", "plain"},
        {"a\tb", "a\\tb"},
        {"a\\tb", "a\\\\tb"},
        {"a\\\\tb", "a\\\\\\\\tb"},
        {"line\r\nbreak", "line\\r\\nbreak"},
        {"line\\r\\nbreak", "line\\\\r\\\\nbreak"},
        {std::string("nul\0byte", 8), "nul\\u0000byte"},
        {"bell\x07 esc\x1B del\x7F", "bell\\u0007 esc\\u001B del\\u007F"},
        {"\\u0007", "\\\\u0007"},
        {"ends in a backslash\\", "ends in a backslash\\\\"},
        {"two  blanks", "two  blanks"},
        {"  [CUT: the file ends before its separator]", "  [CUT: the file ends before its separator]"},
    };
    std::string bytes;
    for (const Case& c : cases) bytes += Record("\r\n   [12/22 14:07:09][1A2C:0F30] " + c.message);
    std::wstring path = ScratchDir(L"zedctl_log_escape") + L"\\20261222_ZEDED4ED.log";
    WriteBytes(path, bytes);
    ProcessResult r = Zedctl(L"log " + Quoted(path));
    EXPECT_EQ(0u, r.dwExitCode) << r.errors;
    std::vector<std::string> lines = Lines(r.output);
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), lines.size()) << r.output;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ("2026-12-22 14:07:09  INFO   1A2C:0F30  " + cases[i].shown, lines[i]);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(lines[j], lines[i]) << "records " << j << " and " << i;
    }
}

TEST(Zedctl, LogFiltersByLevelProcessAndTime)
{
    std::wstring path = ScratchDir(L"zedctl_log_filter") + L"\\20261222_ZEDED4ED.log";
    WriteBytes(path, Record("\r\n   [12/22 14:07:08][1A2C:0F30] one") +
                         Record("\r\n<A>[12/22 14:07:09][0004:0008] two") +
                         Record("\r\n<E>[12/22 23:59:59][1A2C:0F31] three") +
                         Record("\r\n<E>[12/22 14:07:10][12345:0008] four") + "not a record");
    struct Case {
        const wchar_t* pszOptions;
        unsigned dwExit;
        std::vector<std::string> messages;
    } cases[] = {
        {L"", 0, {"one", "two", "three", "four"}},
        {L"--level error", 0, {"three", "four"}},
        {L"--level INFO,alert", 0, {"one", "two"}},
        {L"--level info --level error", 0, {"one", "three", "four"}},
        {L"--pid 1A2C", 0, {"one", "three"}},
        {L"--pid 0x4 --pid 12345", 0, {"two", "four"}},
        {L"--pid 4", 0, {"two"}},
        {L"--pid 1A2C --level error", 0, {"three"}},
        {L"--from \"2026-12-22 14:07:09\"", 0, {"two", "three", "four"}},
        {L"--to \"2026-12-22 14:07:09\"", 0, {"one", "two"}},
        {L"--from 2026-12-22T14:07 --to 2026-12-22T14:07", 0, {"one", "two", "four"}},
        {L"--from 2026-12-22 --to 2026-12-22", 0, {"one", "two", "three", "four"}},
        {L"--from 2026-12-23", 0, {}},
        {L"--to 2026-12-21", 0, {}},
        {L"--level warning", 64, {}},
        {L"--pid 1A2G", 64, {}},
        {L"--pid", 64, {}},
        {L"--from 2026-13-01", 64, {}},
        {L"--from \"2026-12-22 14:07:9\"", 64, {}},
        {L"--to yesterday", 64, {}},
        {L"--check --level error", 64, {}},
    };
    for (const Case& c : cases) {
        std::string label = Narrow(c.pszOptions);
        ProcessResult r = Zedctl(L"log " + std::wstring(c.pszOptions) + L" " + Quoted(path));
        EXPECT_EQ(c.dwExit, r.dwExitCode) << label << ": " << r.errors;
        std::vector<std::string> messages;
        for (const std::string& line : Lines(r.output)) {
            if (line.rfind("RAW  ", 0) != 0) messages.push_back(line.substr(line.rfind("  ") + 2));
        }
        EXPECT_EQ(c.messages, messages) << label << ": " << r.output;
        // Raw bytes show only without a filter.
        bool bRawShown = r.output.find("RAW  @") != std::string::npos;
        EXPECT_EQ(c.pszOptions[0] == L'\0', bRawShown) << label;
    }
}

// The bytes that a member of hexadecimal digits stands for.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), NULL, 16));
    return bytes;
}

// zedctl log with and without --json: the same exit code and stderr, and each line of the
// JSON run one object of the log.
struct SLogRuns {
    ProcessResult text, json;
    std::vector<JsonValue> objects;
};

void RunLogBoth(const std::wstring& operands, SLogRuns* pRuns)
{
    pRuns->text = Zedctl(L"log " + operands);
    pRuns->json = Zedctl(L"log --json " + operands);
    EXPECT_EQ(pRuns->text.dwExitCode, pRuns->json.dwExitCode) << pRuns->json.errors;
    EXPECT_EQ(pRuns->text.errors, pRuns->json.errors);
    for (const std::string& line : Lines(pRuns->json.output)) {
        JsonValue value;
        std::string error;
        ASSERT_TRUE(ParseJson(line, &value, &error)) << error << ": " << line;
        ASSERT_EQ(JsonValue::OBJECT, value.eKind) << line;
        EXPECT_EQ("log", value["command"].text) << line;
        pRuns->objects.push_back(value);
    }
}

// A record's line as the text form prints it, from the JSON object's members.
std::string LineOfRecord(const JsonValue& object)
{
    char szIds[32];
    snprintf(szIds, sizeof(szIds), "%04lX:%04lX", static_cast<unsigned long>(object["process_id"].dValue),
             static_cast<unsigned long>(object["thread_id"].dValue));
    std::string level = object["level"].text;
    level.resize(5, ' ');
    return (object["kind"].text == "cut" ? "CUT  " : "") + object["time"].text + "  " + level + "  " + szIds + "  ";
}

TEST(Zedctl, LogJsonTellsWhatTheLinesTell)
{
    struct SPart {
        const char* pszKind;  // "record", "cut", "raw"
        std::string text;     // a record's text before it is stored, or the raw bytes
        std::string message;  // a record's message as decoded
    };
    const std::string full = "\r\n<E>[12/22 14:07:11][0004:0008] the last record";
    // The file ends 8 bytes before the record's end: its separator and 5 bytes of its text.
    const SPart parts[] = {
        {"record", "\r\n   [12/22 14:07:09][1A2C:0F30] C:\\mail\\a\tb \"q\" caf\xE9",
         "C:\\mail\\a\tb \"q\" " + AnsiAsUtf8("caf\xE9")},
        {"record", "\r\n<A>[03/05 00:00:00][12345:0F30] the \\t is no TAB", "the \\t is no TAB"},
        {"raw", "Hello there", ""},
        {"record", "\r\n<E>[12/31 23:59:59][0004:0008] error 5", "error 5"},
        {"cut", full, "the last r"},
    };
    std::string bytes;
    std::vector<size_t> offsets;
    for (const SPart& part : parts) {
        offsets.push_back(bytes.size());
        bytes += std::string(part.pszKind) == "raw" ? part.text : Record(part.text);
    }
    bytes.resize(bytes.size() - 8);
    std::wstring dir = ScratchDir(L"zedctl_log_json");
    const std::wstring named = dir + L"\\20261222_ZEDED4ED.log", renamed = dir + L"\\copy.log";
    WriteBytes(named, bytes);
    WriteBytes(renamed, bytes);
    // No year for the renamed copy: no date in its name and no file time a log can have.
    SYSTEMTIME stOld = {};
    stOld.wYear = 1975;
    stOld.wMonth = stOld.wDay = 1;
    FILETIME ftOld;
    ASSERT_TRUE(SystemTimeToFileTime(&stOld, &ftOld) && SetLastWriteTime(renamed, ftOld));

    SLogRuns runs;
    RunLogBoth(Quoted(named) + L" " + Quoted(renamed), &runs);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(0u, runs.json.dwExitCode);
    // The text form names each file before its lines; each object names its file.
    std::vector<std::string> lines;
    std::string file;
    std::vector<std::string> files;
    for (const std::string& line : Lines(runs.text.output)) {
        if (line.rfind("==> ", 0) == 0) {
            file = line.substr(4, line.size() - 8);
            continue;
        }
        lines.push_back(line);
        files.push_back(file);
    }
    const size_t cParts = sizeof(parts) / sizeof(parts[0]);
    ASSERT_EQ(2 * cParts, lines.size()) << runs.text.output;
    ASSERT_EQ(2 * cParts, runs.objects.size()) << runs.json.output;
    for (size_t i = 0; i < runs.objects.size(); ++i) {
        const JsonValue& object = runs.objects[i];
        const SPart& part = parts[i % cParts];
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(files[i], object["file"].text);
        EXPECT_EQ(Narrow(i < cParts ? named : renamed), object["file"].text);
        EXPECT_EQ(part.pszKind, object["kind"].text);
        EXPECT_EQ(static_cast<double>(offsets[i % cParts]), object["offset"].dValue);
        size_t ofsEnd = i % cParts + 1 < cParts ? offsets[i % cParts + 1] : bytes.size();
        EXPECT_EQ(static_cast<double>(ofsEnd - offsets[i % cParts]), object["length"].dValue);
        if (object["kind"].text == "raw") {
            size_t ofs = 0;
            std::string lineBytes;
            ASSERT_TRUE(ParseRawLine(lines[i], &ofs, &lineBytes));
            EXPECT_EQ(static_cast<double>(ofs), object["offset"].dValue);
            EXPECT_EQ(lineBytes, FromHex(object["bytes"].text));
            EXPECT_EQ(part.text, FromHex(object["bytes"].text));
            EXPECT_FALSE(object["continued"].bValue);
            continue;
        }
        // The year as the lines show it: from the name, unknown for the renamed copy.
        EXPECT_EQ(i < cParts ? JsonValue::NUMBER : JsonValue::NUL, object["year"].eKind);
        EXPECT_EQ(i < cParts ? "2026-" : "\?\?\?\?-", object["time"].text.substr(0, 5));
        if (i < cParts) {
            EXPECT_EQ(2026.0, object["year"].dValue);
        }
        EXPECT_EQ(part.message, object["message"].text);
        EXPECT_EQ(JsonValue::NUL, object["message_bytes"].eKind);
        std::string prefix = LineOfRecord(object);
        EXPECT_EQ(0u, lines[i].rfind(prefix, 0)) << prefix;
    }

    // Filters choose the same records in both forms, and no raw bytes.
    for (const wchar_t* pszFilter : {L"--level error", L"--pid 12345", L"--level info,alert --pid 1A2C"}) {
        SCOPED_TRACE(Narrow(pszFilter));
        SLogRuns filtered;
        RunLogBoth(std::wstring(pszFilter) + L" " + Quoted(named), &filtered);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> textLines = Lines(filtered.text.output);
        ASSERT_EQ(textLines.size(), filtered.objects.size()) << filtered.json.output;
        EXPECT_FALSE(textLines.empty());
        for (size_t i = 0; i < textLines.size(); ++i) {
            EXPECT_NE("raw", filtered.objects[i]["kind"].text);
            EXPECT_EQ(0u, textLines[i].rfind(LineOfRecord(filtered.objects[i]), 0)) << textLines[i];
        }
    }
}

TEST(Zedctl, LogJsonCheckAndExitCodesAgreeWithTheText)
{
    std::wstring dir = ScratchDir(L"zedctl_log_json_check");
    const std::wstring clean = dir + L"\\20261222_ZEDED4ED.log", damaged = dir + L"\\20261223_ZEDED4ED.log";
    const std::wstring text = dir + L"\\20261224_ZEDED4ED.log", missing = dir + L"\\20261225_ZEDED4ED.log";
    const std::string r1 = Record("\r\n   [12/22 14:07:09][1A2C:0F30] one");
    const std::string r2 = Record("\r\n<E>[12/22 14:07:10][1A2C:0F30] two");
    WriteBytes(clean, r1 + r2);
    WriteBytes(damaged, r1 + "Hello there" + r2.substr(0, r2.size() - 6));
    WriteBytes(text, "Quarterly figures, nothing protected here.\r\n");
    const struct {
        std::wstring operands;
        DWORD dwExit;
        size_t cObjects, cLines;  // a raw stretch is one object and a line per 16 bytes
    } cases[] = {
        {L"--check " + Quoted(clean) + L" " + Quoted(damaged) + L" " + Quoted(text), 3, 3, 3},
        {L"--check " + Quoted(clean), 0, 1, 1},
        {L"--check " + Quoted(missing) + L" " + Quoted(clean), 5, 1, 1},
        {Quoted(clean), 0, 2, 2},
        {Quoted(damaged), 0, 3, 3},
        {Quoted(text), 5, 0, 0},
        {L"--raw " + Quoted(text), 0, 1, 3},
        {Quoted(missing), 5, 0, 0},
    };
    const std::regex summary(
        "(.*): ([0-9]+) records, ([0-9]+) raw stretches \\(([0-9]+) bytes\\), ([0-9]+) cut "
        "records(, does not start like a log)?: (a clean log|not a clean log)");
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.operands));
        SLogRuns runs;
        RunLogBoth(c.operands, &runs);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(c.dwExit, runs.json.dwExitCode);
        ASSERT_EQ(c.cObjects, runs.objects.size()) << runs.json.output;
        std::vector<std::string> lines = Lines(runs.text.output);
        ASSERT_EQ(c.cLines, lines.size()) << runs.text.output;
        if (c.operands.rfind(L"--check", 0) != 0) continue;  // the pieces: see LogJsonTellsWhatTheLinesTell
        for (size_t i = 0; i < lines.size(); ++i) {
            const JsonValue& object = runs.objects[i];
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, summary)) << lines[i];
            EXPECT_EQ(m[1].str(), object["file"].text);
            EXPECT_EQ(m[2].str(), std::to_string(static_cast<long long>(object["records"].dValue)));
            EXPECT_EQ(m[3].str(), std::to_string(static_cast<long long>(object["raw_stretches"].dValue)));
            EXPECT_EQ(m[4].str(), std::to_string(static_cast<long long>(object["raw_bytes"].dValue)));
            EXPECT_EQ(m[5].str(), std::to_string(static_cast<long long>(object["cut_records"].dValue)));
            EXPECT_EQ(JsonValue::BOOL, object["starts_like_log"].eKind);
            EXPECT_EQ(!m[6].matched, object["starts_like_log"].bValue);
            EXPECT_EQ(JsonValue::BOOL, object["clean"].eKind);
            EXPECT_EQ(m[7].str() == "a clean log", object["clean"].bValue);
        }
    }
}

TEST(Zedctl, LogJsonGivesALongRawStretchInPiecesOfBoundedSize)
{
    const size_t STRETCH_BYTES = 3 << 20;
    const size_t MAX_LINE_CHARS = 2 * (1 << 20) + 1024;  // a piece's hex and its other members
    const std::string first = Record("\r\n   [12/22 14:07:08][1A2C:0F30] first");
    std::string stretch(STRETCH_BYTES, '\0');
    // A new byte every 64 KiB: the pieces' order shows, and the text form's lines stay few.
    for (size_t i = 0; i < stretch.size(); ++i) stretch[i] = static_cast<char>('A' + i / 65536 % 26);
    std::wstring path = ScratchDir(L"zedctl_log_json_long") + L"\\20261222_ZEDED4ED.log";
    WriteBytes(path, first + stretch + Record("\r\n<E>[12/22 14:07:10][1A2C:0F30] last"));
    SLogRuns runs;
    RunLogBoth(Quoted(path), &runs);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_LE(4u, runs.objects.size()) << "the stretch in more than one piece";
    EXPECT_EQ("first", runs.objects.front()["message"].text);
    EXPECT_EQ("last", runs.objects.back()["message"].text);
    std::string shown;
    for (size_t i = 1; i + 1 < runs.objects.size(); ++i) {
        const JsonValue& object = runs.objects[i];
        EXPECT_EQ("raw", object["kind"].text);
        EXPECT_EQ(i > 1, object["continued"].bValue) << i;
        EXPECT_EQ(static_cast<double>(first.size() + shown.size()), object["offset"].dValue) << i;
        std::string bytes = FromHex(object["bytes"].text);
        EXPECT_EQ(static_cast<double>(bytes.size()), object["length"].dValue) << i;
        shown += bytes;
    }
    EXPECT_TRUE(shown == stretch) << "the stretch's bytes, in order: " << shown.size() << " of " << stretch.size();
    for (const std::string& line : Lines(runs.json.output)) EXPECT_GE(MAX_LINE_CHARS, line.size());
}

TEST(Zedctl, LogJsonGivesTheBytesOfAMessageThatTheCodePageCannotDecode)
{
    // Wine takes the ANSI code page from LC_ALL: host_tests_log_json_65001 runs this under UTF-8.
    if (GetACP() != CP_UTF8) GTEST_SKIP() << "needs the UTF-8 ANSI code page (LC_ALL=hi_IN.UTF-8)";
    const std::string message = "caf\xC3\xA9 \xFF end";  // UTF-8, and a byte that is none of it
    std::wstring path = ScratchDir(L"zedctl_log_json_bytes") + L"\\20261222_ZEDED4ED.log";
    WriteBytes(path, Record("\r\n   [12/22 14:07:09][1A2C:0F30] " + message));
    SLogRuns runs;
    RunLogBoth(Quoted(path), &runs);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(std::vector<std::string>{"2026-12-22 14:07:09  INFO   1A2C:0F30  caf\xC3\xA9 \\xFF end"},
              Lines(runs.text.output));
    ASSERT_EQ(1u, runs.objects.size()) << runs.json.output;
    EXPECT_EQ("caf\xC3\xA9 \xEF\xBF\xBD end", runs.objects[0]["message"].text);  // U+FFFD for the byte
    EXPECT_EQ(message, FromHex(runs.objects[0]["message_bytes"].text));
}

// FSCTL_SET_SPARSE, so that Windows keeps the hole as a hole.
const DWORD ZEDTEST_FSCTL_SET_SPARSE = 0x000900C4;

TEST(Zedctl, LogReadsAFileLargerThanFourGibibytes)
{
    const unsigned long long HOLE_BYTES = (1ull << 32) + 4096;
    const std::string first = Record("\r\n   [12/22 14:07:08][1A2C:0F30] first");
    const std::string last = Record("\r\n<E>[12/22 14:07:10][1A2C:0F30] last");
    std::wstring path = ScratchDir(L"zedctl_log_big") + L"\\20261222_ZEDED4ED.log";
    {
        CHandle hFile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
        ASSERT_TRUE(hFile.Holds());
        DWORD cb = 0;
        DeviceIoControl(hFile.Get(), ZEDTEST_FSCTL_SET_SPARSE, NULL, 0, NULL, 0, &cb, NULL);
        ASSERT_TRUE(WriteFile(hFile.Get(), first.data(), static_cast<DWORD>(first.size()), &cb, NULL));
        LARGE_INTEGER liEnd;
        liEnd.QuadPart = static_cast<LONGLONG>(first.size() + HOLE_BYTES);
        ASSERT_TRUE(SetFilePointerEx(hFile.Get(), liEnd, NULL, FILE_BEGIN));
        if (!SetEndOfFile(hFile.Get())) {
            DWORD dwError = GetLastError();
            hFile = CHandle();
            DeleteFileW(path.c_str());
            GTEST_SKIP() << "this file system keeps no file of more than 4 GiB (error " << dwError << ")";
        }
        ASSERT_TRUE(WriteFile(hFile.Get(), last.data(), static_cast<DWORD>(last.size()), &cb, NULL));
    }
    ProcessResult r = RunProgramSplit(L"zedctl.exe", L"log " + Quoted(path), 300000);
    DeleteFileW(path.c_str());

    EXPECT_EQ(0u, r.dwExitCode) << r.errors;
    // The hole as one line of zeros and one line that says how often it repeats.
    char szHole[32], szSecondLine[32], szHoleEnd[32];
    snprintf(szHole, sizeof(szHole), "%08X", static_cast<unsigned>(first.size()));
    snprintf(szSecondLine, sizeof(szSecondLine), "%08X", static_cast<unsigned>(first.size() + 16));
    snprintf(szHoleEnd, sizeof(szHoleEnd), "%llX", static_cast<unsigned long long>(first.size() + HOLE_BYTES));
    EXPECT_EQ(
        (std::vector<std::string>{
            "2026-12-22 14:07:08  INFO   1A2C:0F30  first",
            std::string("RAW  @") + szHole + "  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|",
            std::string("RAW  @") + szSecondLine + "  * as the line above: " + std::to_string(HOLE_BYTES / 16 - 1) +
                " more lines, to @" + szHoleEnd,
            "2026-12-22 14:07:10  ERROR  1A2C:0F30  last",
        }),
        Lines(r.output));
    std::string summary =
        "2 records, 1 raw stretches (" + std::to_string(HOLE_BYTES) + " bytes), 0 cut records: not a clean log";
    EXPECT_EQ("zedctl: " + Narrow(path) + ": " + summary + "\r\n", r.errors);
}

}  // namespace
