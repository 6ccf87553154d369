#include "common/LogReader.h"

#include "common/LogFormat.h"

#include <stdio.h>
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
    size_t ofsEnd = ofs + 1;
    while (ofsEnd < cbData &&
           !(ofsEnd >= LOG_SEPARATOR_LEN && IsRecordEnd(pData, cbData, ofsEnd - LOG_SEPARATOR_LEN)) &&
           !StartsRecordPrefix(pData, cbData, ofsEnd))
        ++ofsEnd;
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

bool ParseLogRecord(const char* pszText, SLogRecordFields* pFields)
{
    memset(pFields, 0, sizeof(*pFields));
    if (strncmp(pszText, "\r\n", 2) != 0) return false;
    const char* pMark = pszText + 2;
    if (strncmp(pMark, "<A>", 3) == 0) {
        pFields->chLevel = 'A';
    } else if (strncmp(pMark, "<E>", 3) == 0) {
        pFields->chLevel = 'E';
    } else if (strncmp(pMark, "   ", 3) == 0) {
        pFields->chLevel = 'I';
    } else {
        return false;
    }
    int cchPrefix = 0;
    int nFields = sscanf(pMark + 3, "[%2d/%2d %2d:%2d:%2d][%lX:%lX]%n", &pFields->nMonth, &pFields->nDay,
                         &pFields->nHour, &pFields->nMinute, &pFields->nSecond, &pFields->dwProcessId,
                         &pFields->dwThreadId, &cchPrefix);
    if (nFields != 7 || cchPrefix == 0 || pMark[3 + cchPrefix] != ' ') return false;
    pFields->pszMessage = pMark + 3 + cchPrefix + 1;
    return true;
}
