#include "common/UpperCase.h"

namespace {

typedef int(WINAPI* PFN_LCMAP_STRING_EX)(LPCWSTR, DWORD, LPCWSTR, int, LPWSTR, int, LPNLSVERSIONINFO, LPVOID, LPARAM);

// Looked up at run time: systems before Vista lack it and have only the LCID form.
PFN_LCMAP_STRING_EX FindLCMapStringEx()
{
    HMODULE hKernel32 = GetModuleHandleW(L"kernel32.dll");
    if (hKernel32 == NULL) return NULL;
    return reinterpret_cast<PFN_LCMAP_STRING_EX>(reinterpret_cast<void*>(GetProcAddress(hKernel32, "LCMapStringEx")));
}

// Looked up at static construction, not in a local static: a guarded local static brings
// in the thread library, which imports functions that older Windows lacks.
const PFN_LCMAP_STRING_EX g_pfnLCMapStringEx = FindLCMapStringEx();

}  // namespace

int UpperCaseInvariant(const wchar_t* pszText, int cch, wchar_t* pszOut, int cchOut)
{
    if (pszOut == NULL || cchOut <= 0) return 0;
    pszOut[0] = L'\0';
    if (pszText == NULL || cch <= 0 || cch >= cchOut) return 0;
    int cchMapped = g_pfnLCMapStringEx != NULL
                        ? g_pfnLCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, pszText, cch, pszOut, cchOut - 1,
                                             NULL, NULL, 0)
                        : LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, pszText, cch, pszOut, cchOut - 1);
    if (cchMapped <= 0 || cchMapped >= cchOut) cchMapped = 0;
    pszOut[cchMapped] = L'\0';
    return cchMapped;
}
