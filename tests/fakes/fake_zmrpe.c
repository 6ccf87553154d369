/* A fake of the agent's companion library for the tests and the demo: its thirteen entry
   points with the standard calling convention, each recording its call and argument. The
   .def files export all of them, or all but nfpproc04, or all but nfpproc06. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "FakeZmrpe.h"

static void Record(const char* pszLine)
{
    wchar_t szPath[MAX_PATH];
    DWORD cch = GetEnvironmentVariableW(FAKE_ZMRPE_CALLS_VARIABLE, szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH) return;
    HANDLE hFile = CreateFileW(szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return;
    char szLine[64];
    int cb = _snprintf(szLine, sizeof(szLine) - 1, "%s\r\n", pszLine);
    DWORD cbWritten = 0;
    if (cb > 0) WriteFile(hFile, szLine, (DWORD)cb, &cbWritten, NULL);
    CloseHandle(hFile);
}

void WINAPI nfpproc04(DWORD dwTick)
{
    char szLine[32];
    _snprintf(szLine, sizeof(szLine) - 1, "nfpproc04 %lu", (unsigned long)dwTick);
    szLine[sizeof(szLine) - 1] = '\0';
    Record(szLine);
}

/* The others take nothing: the library never calls them, and nothing fixes their signatures. */
#define FAKE_ENTRY(name)   \
    void WINAPI name(void) \
    {                      \
        Record(#name);     \
    }

FAKE_ENTRY(nfpproc01)
FAKE_ENTRY(nfpproc02)
FAKE_ENTRY(nfpproc03)
FAKE_ENTRY(nfpproc05)
FAKE_ENTRY(nfpproc06)
FAKE_ENTRY(nfpproc07)
FAKE_ENTRY(nfpproc08)
FAKE_ENTRY(nfpproc09)
FAKE_ENTRY(nfpproc10)
FAKE_ENTRY(nfpproc11)
FAKE_ENTRY(nfpproc12)
FAKE_ENTRY(nfpproc13)
