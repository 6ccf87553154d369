// Reading log files back: splitting them into records and taking a record apart.
// Used by the tools and the tests; the library itself only writes.
#pragma once

#include <stddef.h>

const size_t LOG_RECORD_TEXT_CCH = 4096;

enum LogPieceKind {
    LOGPIECE_RECORD,  // a whole record: its text and its separator
    LOGPIECE_CUT,     // a record that the data ends in before its separator
    LOGPIECE_RAW,     // bytes that are no record
};

struct SLogPiece {
    LogPieceKind eKind;
    size_t ofs;     // where the piece starts in the data
    size_t cb;      // bytes of the data it covers, a record's separator included
    size_t cbText;  // restored text bytes of a record or cut record, 0 for a raw stretch
};

// Takes the piece of a log file's bytes that starts at ofs, and restores the text of a
// record or cut record into pText (a buffer of LOG_RECORD_TEXT_CCH bytes, terminated).
// A record starts with the scrambled line break and the record's prefix and holds at most
// the longest record text. It ends at the first separator that is followed by the end of
// the data or by the next record's scrambled line break, so separator bytes inside a
// scrambled text do not split it; but at an earlier separator when another record's
// prefix comes before that end, or when there is no such end. A cut record is a last
// record without a separator. A raw stretch runs to the next place where a record could
// start: behind a separator, or where a record's prefix starts. False at the end.
bool ReadLogPiece(const unsigned char* pData, size_t cbData, size_t ofs, char* pText, SLogPiece* pstPiece);

// True when the data starts as a log file does (an empty file included).
bool StartsLikeLog(const unsigned char* pData, size_t cbData);

struct SLogRecordFields {
    char chLevel;  // 'I' info, 'A' alert, 'E' error
    int nMonth, nDay, nHour, nMinute, nSecond;
    unsigned long dwProcessId, dwThreadId;
    const char* pszMessage;  // points into the record text
};

// Takes a restored record text apart; false when it does not have the record's form
// exactly as the writer makes it: each number of the time two digits within its range, the
// ids upper-case hexadecimal of four digits or more without a needless leading zero, and
// one blank before the message. So two different prefixes never give the same fields.
bool ParseLogRecord(const char* pszText, SLogRecordFields* pFields);
