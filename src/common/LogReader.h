// Reading log files back: splitting them into records and taking a record apart.
// Used by the tools and the tests; the library itself only writes.
#pragma once

#include <stddef.h>

const size_t LOG_RECORD_TEXT_CCH = 4096;

// Restores the record that starts at offset ofs of a log file's bytes into pText (a
// buffer of LOG_RECORD_TEXT_CCH bytes, terminated) and returns the offset behind its
// separator; returns 0 when no record starts at ofs. A record ends at the first
// separator that is followed by the end of the data or by the next record's scrambled
// line break, so separator bytes inside a scrambled text do not split it.
size_t ReadLogRecord(const unsigned char* pData, size_t cbData, size_t ofs, char* pText, size_t* pcbText);

struct SLogRecordFields {
    char chLevel;         // 'I' info, 'A' alert, 'E' error
    int nMonth, nDay, nHour, nMinute, nSecond;
    unsigned long dwProcessId, dwThreadId;
    const char* pszMessage;  // points into the record text
};

// Takes a restored record text apart; false when it does not have the record's form.
bool ParseLogRecord(const char* pszText, SLogRecordFields* pFields);
