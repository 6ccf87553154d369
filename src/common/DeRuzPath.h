// The DE-RUZ directory: "deruz" below the machine's Windows directory, no trailing backslash.
#pragma once

#include <windows.h>

// Fills a 260-character buffer; 1 on success, 0 on failure. Writes nothing to the log.
BOOL GetDeRuzDirectory(wchar_t* pszOut);
