/*
 * Masks log text by byte position; a second pass undoes it.
 */
#include "common/LogFormat.h"

void ScrambleLogText(unsigned char* pText, size_t cb)
{
    for (size_t i = 0; i < cb; ++i) {
        pText[i] = static_cast<unsigned char>(~pText[i] ^ static_cast<unsigned char>(i));
    }
}
