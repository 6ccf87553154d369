// Bounded wide-string appending, formatting and copying. Every routine stops at its
// buffer's capacity (counted in characters, terminator included) and never overflows it.
#pragma once

#include <windows.h>
#include <stdarg.h>

#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#endif

// Largest capacity the bounded routines accept.
const size_t STRSAFE_MAX_CCH = 2147483647;

HRESULT StringCchCatW(wchar_t* pszDest, size_t cchDest, const wchar_t* pszSrc);
HRESULT StringCchPrintfW(wchar_t* pszDest, size_t cchDest, const wchar_t* pszFormat, ...);
HRESULT StringCchVPrintfW(wchar_t* pszDest, size_t cchDest, const wchar_t* pszFormat, va_list args);

// Formats into a 260-character destination; a text that does not fit leaves it empty
// and gives -1, otherwise the number of characters written.
int FormatMaxPath(wchar_t* pszDest, const wchar_t* pszFormat, ...);

// Copies at most cchDest - 1 characters of pszSrc and terminates; a null source gives
// an empty text. Returns the number of characters copied.
size_t CopyStringCut(wchar_t* pszDest, size_t cchDest, const wchar_t* pszSrc);

// Length of a text, looking at no more than cchMax characters; cchMax when no
// terminator lies within them.
size_t BoundedLength(const wchar_t* psz, size_t cchMax);
