#include "ConsoleText.h"

#include <wchar.h>

namespace {
const size_t OUT_CHUNK_CCH = 1024;
}  // namespace

void WriteConsoleText(HANDLE hOut, const wchar_t* pszText)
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
