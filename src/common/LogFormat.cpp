#include "common/LogFormat.h"

#include <string.h>

void ScrambleLogText(unsigned char* pText, size_t cb)
{
    ScrambleLogTextAt(pText, cb, 0);
}

void ScrambleLogTextAt(unsigned char* pText, size_t cb, size_t ofsFirst)
{
    for (size_t i = 0; i < cb; ++i) {
        pText[i] = static_cast<unsigned char>(~pText[i] ^ static_cast<unsigned char>(ofsFirst + i));
    }
}

bool HoldsLogSeparator(const unsigned char* pScrambled, size_t cb, size_t ofsFrom, bool bEnd)
{
    size_t ofsLast = ofsFrom < LOG_SEPARATOR_LEN - 1 ? LOG_SEPARATOR_LEN - 1 : ofsFrom;
    for (; ofsLast < cb; ++ofsLast) {
        if (memcmp(pScrambled + ofsLast + 1 - LOG_SEPARATOR_LEN, LOG_RECORD_SEPARATOR, LOG_SEPARATOR_LEN) == 0)
            return true;
    }
    return bEnd && cb >= LOG_SEPARATOR_LEN - 1 &&
           memcmp(pScrambled + cb + 1 - LOG_SEPARATOR_LEN, LOG_RECORD_SEPARATOR, LOG_SEPARATOR_LEN - 1) == 0;
}
