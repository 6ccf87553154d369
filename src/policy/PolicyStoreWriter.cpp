/*
 * Measures a policy text with its terminator, derives the store flags from the key and bMark, and
 * passes both with the standard header text to WriteSecureStore, whose result is returned.
 */
#include "policy/PolicyStoreWriter.h"

#include "policy/PolicyFuncs.h"
#include "store/SecureStore.h"
#include "store/SecureStoreWriter.h"

#include <wchar.h>

BOOL WritePolicyStore(const wchar_t* pszPath, const wchar_t* pszPolicyText, const char* pszKey, BOOL bMark)
{
    if (pszPolicyText == NULL) return FALSE;
    size_t cchText = wcslen(pszPolicyText) + 1;
    // The byte count passed on is a DWORD, so a text whose size in bytes would overflow it is
    // refused.
    if (cchText > MAXDWORD / sizeof(wchar_t)) return FALSE;

    DWORD dwFlags = 0;
    if (pszKey != NULL && pszKey[0] != '\0') dwFlags = bMark ? (SSW_ENCRYPT | SSW_MARK) : SSW_ENCRYPT;
    wchar_t szHeaderText[SECURE_STORE_HEADER_TEXT_CCH];
    CPolicyFuncsEx::FormatAdeHeaderText(szHeaderText);
    return WriteSecureStore(pszPath, szHeaderText, pszKey, dwFlags, pszPolicyText,
                            static_cast<DWORD>(cchText * sizeof(wchar_t)));
}
