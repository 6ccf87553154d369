// The lines that zedctl log prints for the pieces of a log file. Two different records
// never give the same line: the prefix has one form only, and the message shows a
// backslash as "\\" and every character that a line cannot show as an escape.
#pragma once

#include "LogStream.h"

#include <windows.h>

#include <string>

// Where the year of a record comes from: records carry month and day only.
struct SLogYearSource {
    int nNameYear = 0;            // from a file name of the form YYYYMMDD_*.log, 0 for none
    bool bLastWrite = false;      // otherwise from the file's last write time, when it has one
    SYSTEMTIME stLastWrite = {};  // local time
};

// The year source of a file by its path and its open handle.
SLogYearSource LogYearSource(const wchar_t* pszPath, HANDLE hFile);
// A record's year, 0 when it is unknown: the name's year, or the latest year in which the
// record's month and day do not come after the file's last write.
int LogRecordYear(const SLogYearSource& stSource, const SLogRecordFields& stFields);
// "the file name", "the file's last write time (YYYY-MM-DD)" or "" for unknown.
std::wstring LogYearSourceText(const SLogYearSource& stSource);

// The message's bytes (ANSI code page) as line text: characters that the code page gives
// back as the same bytes are shown, with "\\" for a backslash and "\r", "\n", "\t",
// "\uXXXX" or "\UXXXXXXXX" for those that a line cannot show; other bytes as "\xNN".
std::wstring EscapedLogText(const std::string& bytes);

// The message's bytes as plain text: each character as it is, U+FFFD for a byte that
// EscapedLogText shows as "\xNN" (*pbExact false when there is one).
std::wstring DecodedLogText(const std::string& bytes, bool* pbExact);

// "INFO", "ALERT" or "ERROR".
const wchar_t* LogLevelName(char chLevel);
// "2026-12-22 14:07:09", the year as "????" when unknown (nYear 0).
std::wstring LogRecordTime(const SLogRecordFields& stFields, int nYear);

// "2026-12-22 14:07:09  INFO   1A2C:0F30  message"; the year as "????" when unknown, and a
// cut record's line starts with "CUT  ".
std::wstring LogRecordLine(const SLogEntry& stEntry, int nYear);

// The bytes of a raw stretch as lines "RAW  @OFFSET  XX XX ...  |...|" of 16 bytes each;
// a run of lines equal to the one before is one line "RAW  @OFFSET  * as the line above: N
// more lines, to @END". Pieces are given in order; Finish() ends each stretch.
class CRawLinePrinter {
public:
    void Add(const SLogEntry& stEntry);
    void Finish();  // the stretch has ended

private:
    void FlushRepeats();

    std::string m_lastLine;
    unsigned long long m_ullRepeatStart = 0, m_ullRepeatEnd = 0;
    unsigned long long m_cRepeats = 0;
};
