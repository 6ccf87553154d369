// The host executable's file name, which every request to the agent carries.
#pragma once

#include <windows.h>

// At most 258 characters; empty until ReadHostProcessName has run, and when the
// executable's path has no backslash.
extern wchar_t g_szHostProcessName[MAX_PATH];

// Fills g_szHostProcessName from the path of the process's main executable.
void ReadHostProcessName();
