#include "ErrorText.h"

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
