// Clearing attributes that stand in the way of replacing or writing a file.
#pragma once

#include <windows.h>

// CopyFileW refuses to replace a read-only, hidden or system file on Windows (Wine does not
// refuse), and a read-only copy cannot be written in place.
const DWORD COPY_BLOCKING_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// What to give a file of dwAttributes so that none of dwClear stays, or 0 when nothing is to
// be set: the file does not exist (INVALID_FILE_ATTRIBUTES), is a folder, or has none of them.
inline DWORD AttributesWithout(DWORD dwAttributes, DWORD dwClear)
{
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (dwAttributes & dwClear) == 0)
        return 0;
    DWORD dwLeft = dwAttributes & ~dwClear;
    return dwLeft != 0 ? dwLeft : FILE_ATTRIBUTE_NORMAL;
}
