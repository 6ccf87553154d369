/* A fake of the agent's companion library for the tests, the demo and the verification
   kit: its thirteen entry points with the standard calling convention, each recording its
   call and argument, and its own loading and unloading. The .def files export all of them,
   or all but nfpproc04, or all but nfpproc06; one build also imports a library of its own
   (fake_zmrpe_dep.c). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "FakeZmrpe.h"

/* Appends a line to the file that the variable names, if it names one. */
static void RecordTo(const wchar_t* pszVariable, const char* pszLine)
{
    wchar_t szPath[MAX_PATH];
    DWORD cch = GetEnvironmentVariableW(pszVariable, szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH) return;
    HANDLE hFile = CreateFileW(szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return;
    char szLine[3 * MAX_PATH + 32];
    int cb = _snprintf(szLine, sizeof(szLine) - 1, "%s\r\n", pszLine);
    DWORD cbWritten = 0;
    if (cb > 0) WriteFile(hFile, szLine, (DWORD)cb, &cbWritten, NULL);
    CloseHandle(hFile);
}

static void Record(const char* pszLine)
{
    RecordTo(FAKE_ZMRPE_CALLS_VARIABLE, pszLine);
}

#ifdef FAKE_ZMRPE_WITH_DEPENDENCY
DWORD FakeDependencyPath(wchar_t* pszPath, DWORD cch);

/* "dependency <path>": where the loader found the imported library. */
static void RecordDependency(void)
{
    wchar_t szPath[MAX_PATH];
    char szLine[3 * MAX_PATH + 16] = "dependency ";
    FakeDependencyPath(szPath, MAX_PATH);
    WideCharToMultiByte(CP_UTF8, 0, szPath, -1, szLine + 11, (int)sizeof(szLine) - 12, NULL, NULL);
    szLine[sizeof(szLine) - 1] = '\0';
    RecordTo(FAKE_ZMRPE_EVENTS_VARIABLE, szLine);
}
#endif

/* The entry point's records; a build with an entry point of its own (FAKE_ZMRPE_OWN_ENTRY)
   calls this from it. */
void FakeZmrpeRecordLife(DWORD dwReason, LPVOID lpReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        RecordTo(FAKE_ZMRPE_EVENTS_VARIABLE, "attach");
#ifdef FAKE_ZMRPE_WITH_DEPENDENCY
        RecordDependency();
#endif
    } else if (dwReason == DLL_PROCESS_DETACH) {
        RecordTo(FAKE_ZMRPE_EVENTS_VARIABLE, lpReserved != NULL ? "detach process-end" : "detach unload");
    }
}

#ifndef FAKE_ZMRPE_OWN_ENTRY
BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved)
{
    (void)hInstance;
    FakeZmrpeRecordLife(dwReason, lpReserved);
    return TRUE;
}
#endif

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
