// The stand-in's lines, in UTF-8, each written at once so that a reader sees it while the
// stand-in runs.
#include "AgentSim.h"

#include "common/SafeStr.h"

#include <stdarg.h>

#include <string>

namespace {

const size_t LINE_CCH = 1024;

void WriteLine(DWORD dwStdHandle, const wchar_t* pszFormat, va_list args)
{
    wchar_t szLine[LINE_CCH];
    CopyStringCut(szLine, LINE_CCH, L"agent-sim: ");
    size_t cchPrefix = BoundedLength(szLine, LINE_CCH);
    // The message starts right behind the prefix and gets the room that is left. A longer one is
    // cut but still terminated, so the result is not checked.
    StringCchVPrintfW(szLine + cchPrefix, LINE_CCH - cchPrefix, pszFormat, args);
    StringCchCatW(szLine, LINE_CCH, L"\r\n");

    // One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair four for its two
    // units, so a full line fits.
    char szUtf8[LINE_CCH * 3];
    int cb = WideCharToMultiByte(CP_UTF8, 0, szLine, -1, szUtf8, sizeof(szUtf8), NULL, NULL);
    // The length -1 makes cb count the terminator: 0 is a failure, 1 an empty text, and cb - 1
    // bytes are written.
    if (cb <= 1) return;
    DWORD cbWritten = 0;
    WriteFile(GetStdHandle(dwStdHandle), szUtf8, static_cast<DWORD>(cb - 1), &cbWritten, NULL);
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
