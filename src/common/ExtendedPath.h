// The "\\?\" (extended-length) form of a path, which lifts the ordinary path length limit
// of the file system interface. It is taken literally: give it a full path.
#pragma once

#include <windows.h>

// "\\?\" in front of the path, or, for a network path "\\server\share\...", the form
// "\\?\UNC\server\share\..." (a network path with only "\\?\" in front names nothing). A
// path already in the "\\?\" form, or in the device form "\\.\...", is copied as it is.
// Into a buffer of cchOut characters, terminator included: S_OK, or a failure
// (STRSAFE_E_INSUFFICIENT_BUFFER when the form does not fit, E_INVALIDARG for a null path or
// buffer), after which the buffer's text must not be used.
HRESULT BuildExtendedLengthPath(wchar_t* pszOut, size_t cchOut, const wchar_t* pszPath);

// Whether a path is in the "\\?\" form already.
bool IsExtendedLengthPath(const wchar_t* pszPath);
