// What a log file holds: records of scrambled ANSI text, each closed by "@!@".
#pragma once

#include <stddef.h>

const char LOG_RECORD_SEPARATOR[] = "@!@";
const size_t LOG_SEPARATOR_LEN = 3;

// Longest record text in bytes, before the separator.
const size_t LOG_MAX_TEXT_BYTES = 4092;

// Every process that appends to a log file holds this byte range of it, far past any real
// end, exclusively from the move to the end until its record is written, so that no two
// processes write at one offset: the offset's upper 32 bits, the range's length.
const unsigned long LOG_APPEND_RANGE_OFFSET_HIGH = 0x7FFFFFFF;
const unsigned long LOG_APPEND_RANGE_BYTES = 1;

// Scrambles or restores a record's text in place: byte i becomes (NOT byte) XOR (i mod 256).
// The transform is its own inverse.
void ScrambleLogText(unsigned char* pText, size_t cb);
// The same for cb bytes that stand at position ofsFirst of a record's text.
void ScrambleLogTextAt(unsigned char* pText, size_t cb, size_t ofsFirst);

// Whether the scrambled text bytes [0, cb) hold the separator with its last byte at ofsFrom
// or later, or, when bEnd (the text ends at cb), end in the separator's first two bytes,
// which the record's own separator would complete. A reader could end the record at
// either, so the writer never writes such a text.
bool HoldsLogSeparator(const unsigned char* pScrambled, size_t cb, size_t ofsFrom, bool bEnd);
