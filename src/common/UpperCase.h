// Upper-casing by one fixed mapping: the invariant locale's, the same on every machine,
// whatever the user's locale or the C runtime's.
#pragma once

#include <windows.h>

// Upper-cases the cch characters of pszText into pszOut, which holds cchOut characters
// (terminator included). The length written, 0 when the result does not fit or the
// system cannot map the text; pszOut is then empty.
int UpperCaseInvariant(const wchar_t* pszText, int cch, wchar_t* pszOut, int cchOut);
