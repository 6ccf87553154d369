// zedctl's lines on stdout and stderr (tools/common/ConsoleText.h writes them).
#include "Zedctl.h"

#include "ConsoleText.h"

void OutLine(const wchar_t* pszText)
{
    HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteConsoleText(hOut, pszText);
    WriteConsoleText(hOut, L"\r\n");
}

void ErrLine(const wchar_t* pszMessage)
{
    HANDLE hErr = GetStdHandle(STD_ERROR_HANDLE);
    WriteConsoleText(hErr, L"zedctl: ");
    WriteConsoleText(hErr, pszMessage);
    WriteConsoleText(hErr, L"\r\n");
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
