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

std::wstring ErrorSuffix(DWORD dwError)
{
    return L" (" + ErrorText(dwError) + L")";
}
