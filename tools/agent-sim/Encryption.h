// How the stand-in encrypts a copy in place, and how it recognises one it encrypted.
#pragma once

#include <windows.h>

#include <string>

// Beside the copy, the name of the file that its encryption is written into.
constexpr wchar_t ENCRYPTION_TEMP_SUFFIX[] = L".agent-sim.tmp";
std::wstring EncryptionTempPath(const std::wstring& path);

// The header, then the original bytes XOR-ed, written into a temporary file beside the copy
// that then replaces the copy in one step (MoveFileExW, MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH). Every byte must be written: the count of each write and the
// temporary file's size are checked, and a cut one is deleted, so that the copy is never
// one that looks protected and is not. ERROR_SUCCESS, or the error of the failed step.
// bShortWrite writes one byte less, as a full disk would; dwPauseMs waits that long in the
// middle of the write (--encrypt-delay).
DWORD EncryptByReplace(const std::wstring& path, bool bShortWrite, DWORD dwPauseMs);

// Whether the file starts with the stand-in's header.
bool CarriesStandInHeader(const std::wstring& path);
