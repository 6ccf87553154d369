// How the stand-in encrypts a copy in place, and how it recognises one it encrypted.
#pragma once

#include <windows.h>

#include <string>

// The header, then the original bytes XOR-ed. Every byte must be written: the count of each
// write and the file's size afterwards are checked, and a cut result is replaced by the
// original bytes again, so that a failure never leaves a file that looks protected.
// ERROR_SUCCESS, or the error of the failed step. bShortWrite writes one byte less, as a
// full disk would.
DWORD EncryptInPlace(const std::wstring& path, bool bShortWrite);

// Whether the file starts with the stand-in's header.
bool CarriesStandInHeader(const std::wstring& path);
