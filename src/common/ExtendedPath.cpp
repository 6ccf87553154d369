#include "common/ExtendedPath.h"

#include "common/SafeStr.h"

#include <string.h>

namespace {

const wchar_t EXTENDED_PREFIX[] = L"\\\\?\\";
const wchar_t EXTENDED_UNC_PREFIX[] = L"\\\\?\\UNC\\";
const wchar_t DEVICE_PREFIX[] = L"\\\\.\\";

bool StartsWith(const wchar_t* pszText, const wchar_t* pszStart)
{
    return wcsncmp(pszText, pszStart, wcslen(pszStart)) == 0;
}

// "\\server\...": two backslashes not followed by "?\" or ".\" (the device namespace).
bool IsNetworkPath(const wchar_t* pszPath)
{
    return pszPath[0] == L'\\' && pszPath[1] == L'\\' &&
           !((pszPath[2] == L'?' || pszPath[2] == L'.') && pszPath[3] == L'\\');
}

}  // namespace

bool IsExtendedLengthPath(const wchar_t* pszPath)
{
    return pszPath != NULL && StartsWith(pszPath, EXTENDED_PREFIX);
}

HRESULT BuildExtendedLengthPath(wchar_t* pszOut, size_t cchOut, const wchar_t* pszPath)
{
    if (pszOut == NULL || cchOut == 0 || pszPath == NULL) return E_INVALIDARG;
    pszOut[0] = L'\0';
    // A "\\.\" path is handed to the system as it stands: a "\\?\" in front of it names
    // nothing.
    if (IsExtendedLengthPath(pszPath) || StartsWith(pszPath, DEVICE_PREFIX))
        return StringCchCatW(pszOut, cchOut, pszPath);
    if (IsNetworkPath(pszPath)) {
        HRESULT hr = StringCchCatW(pszOut, cchOut, EXTENDED_UNC_PREFIX);
        return FAILED(hr) ? hr : StringCchCatW(pszOut, cchOut, pszPath + 2);
    }
    HRESULT hr = StringCchCatW(pszOut, cchOut, EXTENDED_PREFIX);
    return FAILED(hr) ? hr : StringCchCatW(pszOut, cchOut, pszPath);
}
