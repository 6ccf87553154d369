// The stand-in's lines, in UTF-8, each written at once so that a reader sees it while the
// stand-in runs: on stdout or stderr, and appended to the journal when there is one.
#include "AgentSim.h"

#include "common/Handles.h"
#include "common/SafeStr.h"

#include <stdarg.h>

#include <mutex>
#include <string>

namespace {

const size_t LINE_CCH = 1024;
const wchar_t LINE_PREFIX[] = L"agent-sim: ";

std::wstring g_journalPath;
std::mutex g_lockJournal;  // the workers say lines too: one append at a time

// Opened for each line, so that the reader may read, rename or delete the file between two
// lines. Only this process appends to it. A LocalSystem service creates the file with the
// access list that its folder passes on, and appends to whatever the path names: the folder
// must be one that users may read but not write (Wine enforces neither).
// A control character inside a line is written as '?': a requester writes the slot's texts,
// and one could otherwise put a line of its own into the journal (a service's reader finds
// lines by their start). UTF-8 gives no byte below 0x20 for any other character.
void AppendToJournal(char* pUtf8, DWORD cb)
{
    std::lock_guard<std::mutex> guard(g_lockJournal);
    if (g_journalPath.empty()) return;
    for (DWORD i = 0; i + 2 < cb; ++i)
        if (static_cast<unsigned char>(pUtf8[i]) < 0x20) pUtf8[i] = '?';
    CHandle hJournal(CreateFileW(g_journalPath.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL));
    DWORD cbWritten = 0;
    if (hJournal.Holds()) WriteFile(hJournal.Get(), pUtf8, cb, &cbWritten, NULL);
}

void WriteLine(DWORD dwStdHandle, const wchar_t* pszFormat, va_list args)
{
    wchar_t szLine[LINE_CCH];
    CopyStringCut(szLine, LINE_CCH, LINE_PREFIX);
    size_t cchPrefix = BoundedLength(szLine, LINE_CCH);
    StringCchVPrintfW(szLine + cchPrefix, LINE_CCH - cchPrefix, pszFormat, args);
    StringCchCatW(szLine, LINE_CCH, L"\r\n");

    char szUtf8[LINE_CCH * 3];
    int cb = WideCharToMultiByte(CP_UTF8, 0, szLine, -1, szUtf8, sizeof(szUtf8), NULL, NULL);
    if (cb <= 1) return;
    DWORD cbWritten = 0;
    // A service has no standard handles: the write fails and the journal still has the line.
    WriteFile(GetStdHandle(dwStdHandle), szUtf8, static_cast<DWORD>(cb - 1), &cbWritten, NULL);
    const DWORD cbPrefix = sizeof(LINE_PREFIX) / sizeof(wchar_t) - 1;  // ASCII: one byte each
    AppendToJournal(szUtf8 + cbPrefix, static_cast<DWORD>(cb - 1) - cbPrefix);
}

}  // namespace

void PrintText(const wchar_t* pszText)
{
    // The first call only measures, so the text may have any length, unlike the lines of
    // WriteLine.
    int cb = WideCharToMultiByte(CP_UTF8, 0, pszText, -1, NULL, 0, NULL, NULL);
    if (cb <= 1) return;
    std::string utf8(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, pszText, -1, &utf8[0], cb, NULL, NULL);
    DWORD cbWritten = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(cb - 1), &cbWritten, NULL);
}

void SetJournal(const std::wstring& path)
{
    std::lock_guard<std::mutex> guard(g_lockJournal);
    g_journalPath = path;
}

void SayLine(const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    WriteLine(STD_OUTPUT_HANDLE, pszFormat, args);
    va_end(args);
}

void ErrorLine(const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    WriteLine(STD_ERROR_HANDLE, pszFormat, args);
    va_end(args);
}
