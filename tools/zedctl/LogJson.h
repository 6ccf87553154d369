// The objects of zedctl log --json, one per line (JSON Lines): one per record, cut record
// or piece of a raw stretch. Member names are stable; docs/admin.md lists them.
#pragma once

#include "LogStream.h"

#include <string>

// A record or cut record (nYear 0: unknown), or a raw piece with its bytes in hexadecimal.
// A raw stretch longer than the stream's window comes as several pieces, the later ones
// marked "continued", so that no line grows with the size of a damaged stretch.
std::wstring LogEntryJson(const wchar_t* pszPath, const SLogEntry& stEntry, int nYear);
