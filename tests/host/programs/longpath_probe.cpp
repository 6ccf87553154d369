// Calls CreateFileForLongPath once in a fresh process, so that the log's Debug switch is
// read from the INI the test wrote.
//   longpath_probe null        with a null path
//   longpath_probe path PATH   with PATH
// Prints "handle=invalid", "handle=null" or "handle=open content=<the file's first bytes>".
#include "common/Handles.h"
#include "filetype/LongPathOpen.h"

#include <stdio.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 2;
    std::wstring mode = argv[1];
    if (mode != L"null" && (mode != L"path" || argc < 3)) return 2;

    HANDLE hResult = CreateFileForLongPath(mode == L"null" ? NULL : argv[2]);
    if (hResult == INVALID_HANDLE_VALUE) {
        printf("handle=invalid\n");
    } else if (hResult == NULL) {
        printf("handle=null\n");
    } else {
        CHandle hFile(hResult);
        char szContent[64] = {};
        DWORD cb = 0;
        ReadFile(hFile.Get(), szContent, sizeof(szContent) - 1, &cb, NULL);
        printf("handle=open content=%s\n", szContent);
    }
    return 0;
}
