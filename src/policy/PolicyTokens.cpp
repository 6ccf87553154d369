// Splitting the policy text into trimmed tokens.
#include "policy/PolicyFuncs.h"

#include "common/SafeStr.h"

#include <string.h>
#include <wctype.h>

namespace {

const wchar_t* FindSeparator(const wchar_t* pszText, const wchar_t* pszSeparators)
{
    size_t cchSeparators = BoundedLength(pszSeparators, TOKENIZER_SEPARATORS_CCH);
    for (; *pszText != L'\0'; ++pszText) {
        for (size_t i = 0; i < cchSeparators; ++i)
            if (*pszText == pszSeparators[i]) return pszText;
    }
    return NULL;
}

}  // namespace

wchar_t* CPolicyFuncsEx::NextToken(StrTokenizer* pTokenizer)
{
    if (pTokenizer == NULL || pTokenizer->pszCurrent == NULL || pTokenizer->pszCurrent[0] == L'\0') return NULL;

    const wchar_t* pszStart = pTokenizer->pszCurrent;
    const wchar_t* pszSeparator = FindSeparator(pszStart, pTokenizer->szSeparators);
    size_t cchToken;
    if (pszSeparator == NULL) {
        cchToken = wcslen(pszStart);
        pTokenizer->pszCurrent = NULL;
    } else {
        cchToken = static_cast<size_t>(pszSeparator - pszStart);
        pTokenizer->pszCurrent = pszSeparator + 1;
    }
    // A longer run yields its first 8191 characters. Only the terminator is written behind
    // them: nothing reads the buffer beyond it.
    if (cchToken > TOKENIZER_TOKEN_CCH - 1) cchToken = TOKENIZER_TOKEN_CCH - 1;
    memcpy(pTokenizer->szToken, pszStart, cchToken * sizeof(wchar_t));
    pTokenizer->szToken[cchToken] = L'\0';

    if (pTokenizer->bTrim) TrimWhitespace(pTokenizer->szToken, TOKENIZER_TOKEN_CCH);
    return pTokenizer->szToken;
}

int CPolicyFuncsEx::TrimWhitespace(wchar_t* pszText, int nMaxLen)
{
    if (pszText == NULL || nMaxLen <= 0) return 0;
    size_t cch = BoundedLength(pszText, static_cast<size_t>(nMaxLen));
    size_t cchLead = 0;
    while (cchLead < cch && iswspace(pszText[cchLead])) ++cchLead;
    if (cchLead > 0 && cchLead < cch) {
        cch -= cchLead;  // at most nMaxLen - 1 characters, so the terminator fits
        memmove(pszText, pszText + cchLead, cch * sizeof(wchar_t));
        pszText[cch] = L'\0';
    }
    while (cch > 0 && iswspace(pszText[cch - 1])) pszText[--cch] = L'\0';
    return static_cast<int>(cch);
}
