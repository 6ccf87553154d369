#include "common/LogReader.h"

#include "common/LogFormat.h"

#include <string.h>

namespace {

// A record's first two bytes: CR LF, scrambled at positions 0 and 1.
const unsigned char SCRAMBLED_CR = 0xF2;
const unsigned char SCRAMBLED_LF = 0xF4;

bool StartsRecord(const unsigned char* pData, size_t cbData, size_t ofs)
{
    return ofs + 1 < cbData && pData[ofs] == SCRAMBLED_CR && pData[ofs + 1] == SCRAMBLED_LF;
}

bool IsRecordEnd(const unsigned char* pData, size_t cbData, size_t ofs)
{
    if (ofs + LOG_SEPARATOR_LEN > cbData || memcmp(pData + ofs, LOG_RECORD_SEPARATOR, LOG_SEPARATOR_LEN) != 0)
        return false;
    size_t ofsNext = ofs + LOG_SEPARATOR_LEN;
    return ofsNext == cbData || StartsRecord(pData, cbData, ofsNext);
}

// Restores cbText bytes at ofs into pText; true when they have the record's form.
bool RestoreRecord(const unsigned char* pData, size_t ofs, size_t cbText, char* pText)
{
    memcpy(pText, pData + ofs, cbText);
    ScrambleLogText(reinterpret_cast<unsigned char*>(pText), cbText);
    pText[cbText] = '\0';
    SLogRecordFields stFields;
    return ParseLogRecord(pText, &stFields);
}

// True when a record's prefix starts at ofs: a quick test before the search for its end.
bool StartsRecordPrefix(const unsigned char* pData, size_t cbData, size_t ofs)
{
    const size_t PREFIX_PROBE_BYTES = 64;  // more than any prefix
    if (!StartsRecord(pData, cbData, ofs)) return false;
    char szProbe[PREFIX_PROBE_BYTES + 1];
    size_t cb = cbData - ofs < PREFIX_PROBE_BYTES ? cbData - ofs : PREFIX_PROBE_BYTES;
    return RestoreRecord(pData, ofs, cb, szProbe);
}

// The record or cut record that starts at ofs, if there is one. Its end is the first
// separator followed by the end of the data or by a record's start. A separator followed
// by something else is either part of the scrambled text or the end of a record behind
// which a damaged stretch follows: the record ends there when another record's prefix
// comes before the next such end, or when there is none within the longest record.
bool ReadRecordAt(const unsigned char* pData, size_t cbData, size_t ofs, char* pText, SLogPiece* pstPiece)
{
    if (!StartsRecordPrefix(pData, cbData, ofs)) return false;
    size_t ofsLast = cbData - ofs > LOG_MAX_TEXT_BYTES ? ofs + LOG_MAX_TEXT_BYTES : cbData;
    size_t ofsEnd = ofs + 2, ofsFirstSeparator = 0;
    for (; ofsEnd <= ofsLast && !IsRecordEnd(pData, cbData, ofsEnd); ++ofsEnd) {
        if (ofsFirstSeparator == 0) {
            if (ofsEnd + LOG_SEPARATOR_LEN <= cbData &&
                memcmp(pData + ofsEnd, LOG_RECORD_SEPARATOR, LOG_SEPARATOR_LEN) == 0)
                ofsFirstSeparator = ofsEnd;
        } else if (StartsRecordPrefix(pData, cbData, ofsEnd)) {
            break;
        }
    }
    if (ofsFirstSeparator != 0 && (ofsEnd > ofsLast || !IsRecordEnd(pData, cbData, ofsEnd))) ofsEnd = ofsFirstSeparator;
    if (ofsEnd <= ofsLast) {
        pstPiece->eKind = LOGPIECE_RECORD;
        pstPiece->cb = ofsEnd - ofs + LOG_SEPARATOR_LEN;
    } else if (ofsLast == cbData) {
        ofsEnd = cbData;
        pstPiece->eKind = LOGPIECE_CUT;
        pstPiece->cb = cbData - ofs;
    } else {
        return false;  // longer than any record
    }
    pstPiece->cbText = ofsEnd - ofs;
    return RestoreRecord(pData, ofs, pstPiece->cbText, pText);
}

// Where a raw stretch from ofs ends: where a record could start behind a separator, where
// a record's prefix starts, or at the end.
size_t RawStretchEnd(const unsigned char* pData, size_t cbData, size_t ofs)
{
    // Only a separator's last byte or a scrambled CR can stand before such a place: the
    // quick tests keep long stretches (a hole of zeros in a file) fast to pass.
    const unsigned char SEPARATOR_LAST = static_cast<unsigned char>(LOG_RECORD_SEPARATOR[LOG_SEPARATOR_LEN - 1]);
    size_t ofsEnd = ofs + 1;
    for (; ofsEnd < cbData; ++ofsEnd) {
        if (pData[ofsEnd - 1] == SEPARATOR_LAST && ofsEnd >= LOG_SEPARATOR_LEN &&
            IsRecordEnd(pData, cbData, ofsEnd - LOG_SEPARATOR_LEN))
            break;
        if (pData[ofsEnd] == SCRAMBLED_CR && StartsRecordPrefix(pData, cbData, ofsEnd)) break;
    }
    return ofsEnd;
}

}  // namespace

bool ReadLogPiece(const unsigned char* pData, size_t cbData, size_t ofs, char* pText, SLogPiece* pstPiece)
{
    pText[0] = '\0';
    memset(pstPiece, 0, sizeof(*pstPiece));
    pstPiece->ofs = ofs;
    if (ofs >= cbData) return false;
    if (ReadRecordAt(pData, cbData, ofs, pText, pstPiece)) return true;

    pText[0] = '\0';
    pstPiece->eKind = LOGPIECE_RAW;
    pstPiece->cbText = 0;
    pstPiece->cb = RawStretchEnd(pData, cbData, ofs) - ofs;
    return true;
}

bool StartsLikeLog(const unsigned char* pData, size_t cbData)
{
    return cbData == 0 || StartsRecord(pData, cbData, 0);
}

namespace {

// nDigits decimal digits at p into *pn, within [nMin, nMax].
bool TakeDecimal(const char*& p, int nDigits, int nMin, int nMax, int* pn)
{
    int n = 0;
    for (int i = 0; i < nDigits; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
    }
    *pn = n;
    return n >= nMin && n <= nMax;
}

// An id as "%04X" prints it: upper-case hexadecimal, at least four digits, and a leading
// zero only where it fills the four.
bool TakeId(const char*& p, unsigned long* pdw)
{
    const int MAX_ID_DIGITS = 8;
    unsigned long dw = 0;
    int cDigits = 0;
    const char* pStart = p;
    for (;; ++p, ++cDigits) {
        int nDigit = *p >= '0' && *p <= '9' ? *p - '0' : (*p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1);
        if (nDigit < 0) break;
        if (cDigits == MAX_ID_DIGITS) return false;
        dw = dw * 16 + static_cast<unsigned long>(nDigit);
    }
    *pdw = dw;
    return cDigits == 4 || (cDigits > 4 && pStart[0] != '0');
}

bool TakeChar(const char*& p, char ch)
{
    if (*p != ch) return false;
    ++p;
    return true;
}

}  // namespace

bool ParseLogRecord(const char* pszText, SLogRecordFields* pFields)
{
    memset(pFields, 0, sizeof(*pFields));
    if (strncmp(pszText, "\r\n", 2) != 0) return false;
    const char* p = pszText + 2;
    if (strncmp(p, "<A>", 3) == 0) {
        pFields->chLevel = 'A';
    } else if (strncmp(p, "<E>", 3) == 0) {
        pFields->chLevel = 'E';
    } else if (strncmp(p, "   ", 3) == 0) {
        pFields->chLevel = 'I';
    } else {
        return false;
    }
    p += 3;
    // Exactly "[MM/DD hh:mm:ss][PID:TID] " as the writer formats it; anything else, such as
    // a blank or a sign before a digit or a lower-case id, is not a record's prefix.
    bool bExact = TakeChar(p, '[') && TakeDecimal(p, 2, 1, 12, &pFields->nMonth) && TakeChar(p, '/') &&
                  TakeDecimal(p, 2, 1, 31, &pFields->nDay) && TakeChar(p, ' ') &&
                  TakeDecimal(p, 2, 0, 23, &pFields->nHour) && TakeChar(p, ':') &&
                  TakeDecimal(p, 2, 0, 59, &pFields->nMinute) && TakeChar(p, ':') &&
                  TakeDecimal(p, 2, 0, 59, &pFields->nSecond) && TakeChar(p, ']') && TakeChar(p, '[') &&
                  TakeId(p, &pFields->dwProcessId) && TakeChar(p, ':') && TakeId(p, &pFields->dwThreadId) &&
                  TakeChar(p, ']') && TakeChar(p, ' ');
    if (!bExact) {
        memset(pFields, 0, sizeof(*pFields));
        return false;
    }
    pFields->pszMessage = p;
    return true;
}
