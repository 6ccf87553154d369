// Console output that survives redirection: a console gets UTF-16 through WriteConsoleW,
// a pipe or a file gets UTF-8. Converts in fixed chunks, so writing needs no heap.
#include "Zedctl.h"

#include <wchar.h>

namespace {

const size_t OUT_CHUNK_CCH = 1024;

void WriteText(HANDLE hOut, const wchar_t* pszText)
{
    if (hOut == NULL || hOut == INVALID_HANDLE_VALUE) return;
    DWORD dwMode = 0;
    BOOL bConsole = GetConsoleMode(hOut, &dwMode);
    size_t cchLeft = wcslen(pszText);
    while (cchLeft > 0) {
        size_t cch = cchLeft < OUT_CHUNK_CCH ? cchLeft : OUT_CHUNK_CCH;
        // Keep a surrogate pair together in one chunk.
        if (cch < cchLeft && pszText[cch - 1] >= 0xD800 && pszText[cch - 1] <= 0xDBFF) --cch;
        DWORD dwDone = 0;
        if (bConsole) {
            if (!WriteConsoleW(hOut, pszText, static_cast<DWORD>(cch), &dwDone, NULL)) return;
        } else {
            char szUtf8[OUT_CHUNK_CCH * 3];
            int cb =
                WideCharToMultiByte(CP_UTF8, 0, pszText, static_cast<int>(cch), szUtf8, sizeof(szUtf8), NULL, NULL);
            if (cb <= 0 || !WriteFile(hOut, szUtf8, static_cast<DWORD>(cb), &dwDone, NULL)) return;
        }
        pszText += cch;
        cchLeft -= cch;
    }
}

}  // namespace

void OutLine(const wchar_t* pszText)
{
    HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteText(hOut, pszText);
    WriteText(hOut, L"\r\n");
}

void ErrLine(const wchar_t* pszMessage)
{
    HANDLE hErr = GetStdHandle(STD_ERROR_HANDLE);
    WriteText(hErr, L"zedctl: ");
    WriteText(hErr, pszMessage);
    WriteText(hErr, L"\r\n");
}

namespace {
bool g_bJson = false;
}  // namespace

bool JsonRequested()
{
    return g_bJson;
}
void RequestJson()
{
    g_bJson = true;
}

void TextLine(const wchar_t* pszText)
{
    if (!g_bJson) OutLine(pszText);
}

std::wstring ErrorText(DWORD dwError)
{
    wchar_t szMessage[512];
    DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, dwError, 0, szMessage,
                               512, NULL);
    // The system's text ends with a line break and often a full stop.
    while (cch > 0 && (szMessage[cch - 1] == L'\r' || szMessage[cch - 1] == L'\n' || szMessage[cch - 1] == L' ' ||
                       szMessage[cch - 1] == L'.'))
        --cch;
    std::wstring text = L"error " + std::to_wstring(dwError) + L": ";
    return text + (cch > 0 ? std::wstring(szMessage, cch) : std::wstring(L"no message text"));
}

std::wstring ErrorSuffix(DWORD dwError)
{
    return L" (" + ErrorText(dwError) + L")";
}
