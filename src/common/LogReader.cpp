#include "common/LogReader.h"

#include "common/LogFormat.h"

#include <stdio.h>
#include <string.h>

namespace {

// A record's first two bytes: CR LF, scrambled at positions 0 and 1.
const unsigned char SCRAMBLED_CR = 0xF2;
const unsigned char SCRAMBLED_LF = 0xF4;

bool IsRecordEnd(const unsigned char* pData, size_t cbData, size_t ofs)
{
    if (ofs + LOG_SEPARATOR_LEN > cbData || memcmp(pData + ofs, LOG_RECORD_SEPARATOR, LOG_SEPARATOR_LEN) != 0)
        return false;
    size_t ofsNext = ofs + LOG_SEPARATOR_LEN;
    if (ofsNext == cbData) return true;
    return ofsNext + 1 < cbData && pData[ofsNext] == SCRAMBLED_CR && pData[ofsNext + 1] == SCRAMBLED_LF;
}

}  // namespace

size_t ReadLogRecord(const unsigned char* pData, size_t cbData, size_t ofs, char* pText, size_t* pcbText)
{
    pText[0] = '\0';
    *pcbText = 0;
    if (ofs >= cbData) return 0;
    size_t ofsEnd = ofs;
    while (ofsEnd < cbData && !IsRecordEnd(pData, cbData, ofsEnd)) ++ofsEnd;

    size_t cbText = ofsEnd - ofs;
    if (cbText >= LOG_RECORD_TEXT_CCH) cbText = LOG_RECORD_TEXT_CCH - 1;
    memcpy(pText, pData + ofs, cbText);
    ScrambleLogText(reinterpret_cast<unsigned char*>(pText), cbText);
    pText[cbText] = '\0';
    *pcbText = cbText;
    return ofsEnd < cbData ? ofsEnd + LOG_SEPARATOR_LEN : cbData;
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
