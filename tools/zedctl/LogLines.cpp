/*
 * Turns the pieces that the log stream yields into the text that zedctl log prints. A record
 * becomes a fixed prefix followed by its message, and a raw stretch becomes rows of sixteen bytes,
 * in hexadecimal and as characters. Escaped and plain message text come from one walk over the
 * bytes, so the two agree on where each character begins. Records hold no year, so a caller first
 * gets the file's year source and then derives each record's year from it. The raw printer keeps
 * state between calls: pieces go in by file order, and a stretch must be finished or a pending
 * repeat count stays unprinted.
 */
#include "LogLines.h"

#include "Zedctl.h"

#include "common/SafeStr.h"

#include <string.h>
#include <wchar.h>

namespace {

// An offset in the file as at least eight hexadecimal digits.
std::wstring HexOffset(unsigned long long ullOffset)
{
    wchar_t szHex[24];
    // Two halves, because an unsigned long has 32 bits on Windows. The low half keeps its leading
    // zeros behind a high half: 0x100000040 gives "100000040", and 0x40 gives "00000040".
    unsigned long dwHigh = static_cast<unsigned long>(ullOffset >> 32);
    unsigned long dwLow = static_cast<unsigned long>(ullOffset & 0xFFFFFFFFu);
    if (dwHigh != 0) {
        StringCchPrintfW(szHex, 24, L"%lX%08lX", dwHigh, dwLow);
    } else {
        StringCchPrintfW(szHex, 24, L"%08lX", dwLow);
    }
    return szHex;
}

// Characters that a line cannot show: controls, and those that are invisible or change
// the line's direction or breaking.
bool IsShown(unsigned long dwCodePoint)
{
    struct SRange {
        unsigned long dwFirst, dwLast;
    };
    // Both ends of a range are included. The surrogates are listed too, so half a pair on its own
    // would be escaped and not written as broken UTF-16.
    static const SRange s_staHidden[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},
        {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
        {0xD800, 0xDFFF}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF},
    };
    for (const SRange& stRange : s_staHidden) {
        if (dwCodePoint >= stRange.dwFirst && dwCodePoint <= stRange.dwLast) return false;
    }
    return (dwCodePoint & 0xFFFE) != 0xFFFE;  // the non-characters U+xxFFFE and U+xxFFFF
}

// A code point as UTF-16.
void AppendUtf16(std::wstring* pOut, unsigned long dwCodePoint)
{
    // Above U+FFFF a pair is needed. For U+1F600 the rest is 0xF600: its upper bits 0x3D give
    // 0xD83D and its lower ten bits 0x200 give 0xDE00.
    if (dwCodePoint > 0xFFFF) {
        *pOut += static_cast<wchar_t>(0xD800 + ((dwCodePoint - 0x10000) >> 10));
        *pOut += static_cast<wchar_t>(0xDC00 + ((dwCodePoint - 0x10000) & 0x3FF));
    } else {
        *pOut += static_cast<wchar_t>(dwCodePoint);
    }
}

// A code point as a line shows it.
void AppendShown(std::wstring* pOut, unsigned long dwCodePoint)
{
    // The backslash is doubled so that a message holding a backslash and an "n" differs from one
    // holding a line feed.
    switch (dwCodePoint) {
        case L'\\':
            *pOut += L"\\\\";
            return;
        case L'\r':
            *pOut += L"\\r";
            return;
        case L'\n':
            *pOut += L"\\n";
            return;
        case L'\t':
            *pOut += L"\\t";
            return;
    }
    if (!IsShown(dwCodePoint)) {
        // The digit count is fixed at four or eight, so a digit that follows in the message cannot
        // be taken for part of the escape. The longest form has ten characters.
        wchar_t szEscape[16];
        StringCchPrintfW(szEscape, 16, dwCodePoint > 0xFFFF ? L"\\U%08lX" : L"\\u%04lX", dwCodePoint);
        *pOut += szEscape;
    } else {
        AppendUtf16(pOut, dwCodePoint);
    }
}

// The character of the code page that starts at p and that the code page gives back as the
// same bytes: its code point and length, false for none.
bool TakeCodePageChar(const char* p, size_t cbLeft, unsigned long* pdwCodePoint, size_t* pcb)
{
    const size_t MAX_CHAR_BYTES = 4;
    // Shortest length first. MB_ERR_INVALID_CHARS makes a lead byte without its trail byte fail,
    // which moves on to the next length: in code page 932, 82 fails alone and 82 A0 gives U+3042.
    for (size_t cb = 1; cb <= MAX_CHAR_BYTES && cb <= cbLeft; ++cb) {
        wchar_t wsz[4];
        int cch = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, p, static_cast<int>(cb), wsz, 4);
        if (cch <= 0) continue;
        char szBack[8];
        int cbBack = WideCharToMultiByte(CP_ACP, 0, wsz, cch, szBack, sizeof(szBack), NULL, NULL);
        // The first length that converts decides. Bytes that come back different, such as a
        // duplicate code for the same character, are refused here, since showing the character
        // would hide which bytes the file held.
        if (cbBack != static_cast<int>(cb) || memcmp(szBack, p, cb) != 0) return false;
        // One unit is the code point itself, and a surrogate pair is joined into one. Two units
        // that form no pair would be more than one character and are refused.
        if (cch == 1) {
            *pdwCodePoint = wsz[0];
        } else if (cch == 2 && wsz[0] >= 0xD800 && wsz[0] <= 0xDBFF && wsz[1] >= 0xDC00 && wsz[1] <= 0xDFFF) {
            *pdwCodePoint = 0x10000 + ((static_cast<unsigned long>(wsz[0]) - 0xD800) << 10) + (wsz[1] - 0xDC00);
        } else {
            return false;
        }
        *pcb = cb;
        return true;
    }
    return false;
}

// Calls fnChar(code point) for each character of the message's bytes that the code page
// gives back as the same bytes, and fnByte(byte) for each byte that starts none.
template <typename FnChar, typename FnByte>
void WalkLogText(const std::string& bytes, FnChar fnChar, FnByte fnByte)
{
    const char* p = bytes.data();
    // Every branch moves on by at least one byte, so the walk ends. After a byte that starts no
    // character it tries again at the very next one. The length comes from the string, so a zero
    // byte does not stop it.
    for (size_t i = 0; i < bytes.size();) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        unsigned long dwCodePoint = 0;
        size_t cb = 0;
        if (ch < 0x80) {  // the same in every ANSI code page
            fnChar(ch);
            ++i;
        } else if (TakeCodePageChar(p + i, bytes.size() - i, &dwCodePoint, &cb)) {
            fnChar(dwCodePoint);
            i += cb;
        } else {
            fnByte(ch);
            ++i;
        }
    }
}

// The year of a file named YYYYMMDD_*.log, 0 for any other name.
int YearFromFileName(const wchar_t* pszPath)
{
    const wchar_t* pszName = pszPath;
    for (const wchar_t* p = pszPath; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/' || *p == L':') pszName = p + 1;
    }
    size_t cchName = wcslen(pszName);
    // Thirteen is eight digits, the underscore and ".log", so "20261222_.log" is the shortest name
    // that passes. The length is tested first because the other two tests index into the name.
    if (cchName < 13 || pszName[8] != L'_' || _wcsicmp(pszName + cchName - 4, L".log") != 0) return 0;
    int nYear = 0;
    // All eight places must be digits, but only the first four count towards the year; month and
    // day are not checked for range. A year of 0000 reads as no year.
    for (int i = 0; i < 8; ++i) {
        if (pszName[i] < L'0' || pszName[i] > L'9') return 0;
        if (i < 4) nYear = nYear * 10 + (pszName[i] - L'0');
    }
    return nYear;
}

}  // namespace

const wchar_t* LogLevelName(char chLevel)
{
    // Any letter other than A and E is shown as INFO.
    switch (chLevel) {
        case 'A':
            return L"ALERT";
        case 'E':
            return L"ERROR";
        default:
            return L"INFO";
    }
}

SLogYearSource LogYearSource(const wchar_t* pszPath, HANDLE hFile)
{
    // A time before this cannot be a log's: the file system kept no real time for it.
    const WORD FIRST_PLAUSIBLE_YEAR = 1980;
    SLogYearSource stSource;
    stSource.nNameYear = YearFromFileName(pszPath);
    FILETIME ftLastWrite, ftLocal;
    // The last write time is asked for only when the name gave no year. stLastWrite may be filled
    // even if the year test then fails, so it means something only while bLastWrite is true.
    if (stSource.nNameYear == 0 && GetFileTime(hFile, NULL, NULL, &ftLastWrite) &&
        FileTimeToLocalFileTime(&ftLastWrite, &ftLocal) && FileTimeToSystemTime(&ftLocal, &stSource.stLastWrite) &&
        stSource.stLastWrite.wYear >= FIRST_PLAUSIBLE_YEAR)
        stSource.bLastWrite = true;
    return stSource;
}

int LogRecordYear(const SLogYearSource& stSource, const SLogRecordFields& stFields)
{
    if (stSource.nNameYear != 0) return stSource.nNameYear;
    if (!stSource.bLastWrite) return 0;
    const SYSTEMTIME& st = stSource.stLastWrite;
    // With a last write on 2026-01-05, a record of 12-31 belongs to 2025 and one of 01-05 to 2026:
    // the same day still counts as the year of the write.
    bool bAfter = stFields.nMonth > st.wMonth || (stFields.nMonth == st.wMonth && stFields.nDay > st.wDay);
    return bAfter ? st.wYear - 1 : st.wYear;
}

std::wstring LogYearSourceText(const SLogYearSource& stSource)
{
    // The same order of choice as in LogRecordYear, so the text names the source that the years
    // really came from.
    if (stSource.nNameYear != 0) return L"the file name";
    if (!stSource.bLastWrite) return L"";
    wchar_t szDate[64];
    StringCchPrintfW(szDate, 64, L"the file's last write time (%04d-%02d-%02d)", stSource.stLastWrite.wYear,
                     stSource.stLastWrite.wMonth, stSource.stLastWrite.wDay);
    return szDate;
}

std::wstring EscapedLogText(const std::string& bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    // The reserved size is only a first guess, as each escape makes the text longer than its
    // bytes.
    WalkLogText(
        bytes, [&out](unsigned long dwCodePoint) { AppendShown(&out, dwCodePoint); },
        [&out](unsigned char ch) {
            wchar_t szByte[8];
            StringCchPrintfW(szByte, 8, L"\\x%02X", ch);
            out += szByte;
        });
    return out;
}

std::wstring DecodedLogText(const std::string& bytes, bool* pbExact)
{
    const wchar_t REPLACEMENT_CHARACTER = 0xFFFD;
    std::wstring out;
    out.reserve(bytes.size());
    *pbExact = true;
    // Only the byte callback clears *pbExact. Controls and backslashes pass through unescaped, so
    // this text may span several lines.
    WalkLogText(
        bytes, [&out](unsigned long dwCodePoint) { AppendUtf16(&out, dwCodePoint); },
        [&out, pbExact](unsigned char) {
            out += REPLACEMENT_CHARACTER;
            *pbExact = false;
        });
    return out;
}

std::wstring LogRecordTime(const SLogRecordFields& stFields, int nYear)
{
    wchar_t szYear[8];
    // Both forms are four characters wide, which keeps the columns of all lines aligned.
    if (nYear > 0 && nYear <= 9999) {
        StringCchPrintfW(szYear, 8, L"%04d", nYear);
    } else {
        CopyStringCut(szYear, 8, L"????");
    }
    wchar_t szTime[32];
    StringCchPrintfW(szTime, 32, L"%s-%02d-%02d %02d:%02d:%02d", szYear, stFields.nMonth, stFields.nDay, stFields.nHour,
                     stFields.nMinute, stFields.nSecond);
    return szTime;
}

std::wstring LogRecordLine(const SLogEntry& stEntry, int nYear)
{
    const SLogRecordFields& stFields = stEntry.stFields;
    wchar_t szPrefix[96];
    // The buffer takes the prefix alone. The message is appended to the string afterwards, so its
    // length has no bound here.
    StringCchPrintfW(szPrefix, 96, L"%s%s  %-5s  %04lX:%04lX  ", stEntry.eKind == LOGPIECE_CUT ? L"CUT  " : L"",
                     LogRecordTime(stFields, nYear).c_str(), LogLevelName(stFields.chLevel), stFields.dwProcessId,
                     stFields.dwThreadId);
    return szPrefix + EscapedLogText(stEntry.message);
}

void CRawLinePrinter::Add(const SLogEntry& stEntry)
{
    const size_t RAW_LINE_BYTES = 16;
    for (size_t ofsLine = 0; ofsLine < stEntry.cb; ofsLine += RAW_LINE_BYTES) {
        size_t cb = stEntry.cb - ofsLine < RAW_LINE_BYTES ? stEntry.cb - ofsLine : RAW_LINE_BYTES;
        std::string bytes(reinterpret_cast<const char*>(stEntry.pBytes + ofsLine), cb);
        unsigned long long ullLine = stEntry.ullOffset + ofsLine;
        // Only full rows count as repeats, so a short last row is always printed. m_lastLine
        // outlives the call, which lets a run go on across pieces. Of 64 equal bytes at 0x100, the
        // row at 0x100 is printed and three are counted, from 0x110 to the end 0x140, which is the
        // first offset after the run.
        if (cb == RAW_LINE_BYTES && bytes == m_lastLine) {
            if (m_cRepeats == 0) m_ullRepeatStart = ullLine;
            ++m_cRepeats;
            m_ullRepeatEnd = ullLine + cb;
            continue;
        }
        // The summary of a run has to come out before the row that ends it, or the offsets would
        // go backwards.
        FlushRepeats();
        std::wstring line = L"RAW  @" + HexOffset(ullLine) + L" ", chars;
        for (size_t i = 0; i < RAW_LINE_BYTES; ++i) {
            // Three blanks stand for each missing byte, as wide as " %02X", so the character
            // column of a short row lines up with the rows above.
            if (i >= cb) {
                line += L"   ";
                continue;
            }
            unsigned char ch = static_cast<unsigned char>(bytes[i]);
            wchar_t szByte[8];
            StringCchPrintfW(szByte, 8, L" %02X", ch);
            line += szByte;
            chars += ch >= 0x20 && ch < 0x7F ? static_cast<wchar_t>(ch) : L'.';
        }
        OutLine(line + L"  |" + chars + L"|");
        m_lastLine = bytes;
    }
}

void CRawLinePrinter::FlushRepeats()
{
    if (m_cRepeats != 0) {
        OutLine(L"RAW  @" + HexOffset(m_ullRepeatStart) + L"  * as the line above: " + std::to_wstring(m_cRepeats) +
                L" more lines, to @" + HexOffset(m_ullRepeatEnd));
    }
    // m_lastLine stays as it is; Finish clears it. With the count at zero another flush prints
    // nothing.
    m_cRepeats = 0;
}

void CRawLinePrinter::Finish()
{
    FlushRepeats();
    // Without this, the next stretch could open with "as the line above" although other lines were
    // printed in between.
    m_lastLine.clear();
}
