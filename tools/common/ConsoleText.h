// Console output that survives redirection: a console gets UTF-16 through WriteConsoleW,
// a pipe or a file gets UTF-8. Converts in fixed chunks, so writing needs no heap.
#pragma once

#include <windows.h>

void WriteConsoleText(HANDLE hOut, const wchar_t* pszText);
