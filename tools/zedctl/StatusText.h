// The status codes of the exports for people: each code's name and what it means.
#pragma once

#include <windows.h>

#include <string>

// "IFERR_AGENT_MISSING" for 4098; "unknown status" for a code the library does not write.
const wchar_t* StatusName(DWORD dwStatus);

// One line, e.g. "the agent's files are not present in C:\windows\deruz".
std::wstring StatusMeaning(DWORD dwStatus);
