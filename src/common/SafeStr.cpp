/*
 * Appends, formats and copies wide text within a capacity that counts the terminator. The append
 * and the HRESULT formatters keep what fits and report the cut, FormatMaxPath empties its buffer
 * instead, and CopyStringCut cuts without an error. The append measures its destination through
 * BoundedLength, which never reads past the capacity.
 */
#include "common/SafeStr.h"

#include <stdio.h>
#include <wchar.h>

HRESULT StringCchCatW(wchar_t* pszDest, size_t cchDest, const wchar_t* pszSrc)
{
    if (cchDest == 0 || cchDest > STRSAFE_MAX_CCH || pszDest == NULL) return E_INVALIDARG;
    size_t cchUsed = BoundedLength(pszDest, cchDest);
    if (cchUsed == cchDest) return E_INVALIDARG;  // no terminator: leave it as it is
    if (pszSrc == NULL) return S_OK;

    wchar_t* p = pszDest + cchUsed;
    size_t cchRoom = cchDest - cchUsed;  // includes the slot for the terminator
    // Stops with one slot left for the terminator: with capacity 4 and "ab" in place, appending
    // "cd" leaves "abc" and returns the error.
    while (cchRoom > 1 && *pszSrc != L'\0') {
        *p++ = *pszSrc++;
        --cchRoom;
    }
    *p = L'\0';
    return *pszSrc == L'\0' ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

HRESULT StringCchVPrintfW(wchar_t* pszDest, size_t cchDest, const wchar_t* pszFormat, va_list args)
{
    if (cchDest == 0 || cchDest > STRSAFE_MAX_CCH || pszDest == NULL) return E_INVALIDARG;
    size_t cchMax = cchDest - 1;
    int cch = _vsnwprintf(pszDest, cchMax, pszFormat, args);
    // _vsnwprintf gives a negative count when the text is longer than cchMax, and then writes no
    // terminator.
    if (cch < 0 || static_cast<size_t>(cch) > cchMax) {
        pszDest[cchMax] = L'\0';
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    // An output of exactly cchMax characters comes back unterminated.
    if (static_cast<size_t>(cch) == cchMax) pszDest[cchMax] = L'\0';
    return S_OK;
}

HRESULT StringCchPrintfW(wchar_t* pszDest, size_t cchDest, const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
    va_end(args);
    return hr;
}

int FormatMaxPath(wchar_t* pszDest, const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    int cch = _vsnwprintf(pszDest, MAX_PATH, pszFormat, args);
    va_end(args);
    // A text of exactly 260 characters is written without a terminator, so 259 is the longest
    // accepted.
    if (cch < 0 || cch >= MAX_PATH) {  // the text and its terminator must both fit
        pszDest[0] = L'\0';
        return -1;
    }
    pszDest[cch] = L'\0';
    return cch;
}

size_t CopyStringCut(wchar_t* pszDest, size_t cchDest, const wchar_t* pszSrc)
{
    if (pszDest == NULL || cchDest == 0) return 0;
    size_t i = 0;
    if (pszSrc != NULL) {
        for (; i + 1 < cchDest && pszSrc[i] != L'\0'; ++i) pszDest[i] = pszSrc[i];
    }
    pszDest[i] = L'\0';
    return i;
}

size_t BoundedLength(const wchar_t* psz, size_t cchMax)
{
    size_t i = 0;
    while (i < cchMax && psz[i] != L'\0') ++i;
    return i;
}
