// Upper-case hexadecimal encoding into UTF-16 text. Plain C++ with no
// platform header.
#ifndef ZEDED_STORE_HEXENCODE_H
#define ZEDED_STORE_HEXENCODE_H

#include <cstdint>

// A UTF-16 code unit: wchar_t is 16 bits on Windows, where the callers pass
// WCHAR buffers; elsewhere wchar_t is wider, so char16_t stands in.
#ifdef _WIN32
typedef wchar_t ZWCHAR;
#else
typedef char16_t ZWCHAR;
#endif

// Writes two characters per byte, high nibble first, then a NUL: pwszOut
// must hold 2 * cbLen + 1 characters. cbLen of 0 or less writes the NUL only.
void HexEncodeW(ZWCHAR* pwszOut, const uint8_t* pbData, int32_t cbLen);

#endif
