/*
 * Turns each byte into two upper-case digits by table lookup, so 0x3F becomes "3F"; null data
 * yields an empty text.
 */
#include "HexEncode.h"

static_assert(sizeof(ZWCHAR) == 2, "HexEncodeW writes UTF-16 code units");

void HexEncodeW(ZWCHAR* pwszOut, const uint8_t* pbData, int32_t cbLen)
{
    static const char s_szDigits[] = "0123456789ABCDEF";
    if (!pwszOut) return;
    if (pbData) {
        for (int32_t i = 0; i < cbLen; ++i) {
            *pwszOut++ = (ZWCHAR)s_szDigits[pbData[i] >> 4];
            *pwszOut++ = (ZWCHAR)s_szDigits[pbData[i] & 0x0F];
        }
    }
    *pwszOut = 0;
}
