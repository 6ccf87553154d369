// What the library keeps for the life of the process, set at process attach.
#pragma once

#include <windows.h>

// The host executable's file name, at most 258 characters.
extern wchar_t g_szHostProcessName[MAX_PATH];

void OnProcessAttach();
void OnProcessDetach();
