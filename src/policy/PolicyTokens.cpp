// Splitting the policy text into trimmed tokens, and those into the two lists: the parsing
// members of CPolicyFuncsEx (PolicyFuncs.h), kept apart from its loading in PolicyFuncs.cpp.
#include "policy/PolicyFuncs.h"

#include "common/SafeStr.h"

#include <string.h>
#include <wctype.h>

namespace {

const wchar_t* FindSeparator(const wchar_t* pszText, const wchar_t* pszSeparators)
{
    size_t cchSeparators = BoundedLength(pszSeparators, TOKENIZER_SEPARATORS_CCH);
    if (cchSeparators == 1) {  // the policy's one ";": a plain scan, every character of the text passes here
        for (const wchar_t chSeparator = pszSeparators[0]; *pszText != L'\0'; ++pszText)
            if (*pszText == chSeparator) return pszText;
        return NULL;
    }
    for (; *pszText != L'\0'; ++pszText) {
        for (size_t i = 0; i < cchSeparators; ++i)
            if (*pszText == pszSeparators[i]) return pszText;
    }
    return NULL;
}

// iswspace's own answers for the ASCII characters, taken once: most policy text is ASCII,
// and a call into the run-time library for each end of each of many short entries
// costs more than the rest of the parse. Taken at static construction, not in a local
// static: a guarded local static brings in the thread library, which imports functions
// that older Windows lacks.
struct SAsciiSpaces {
    bool abSpace[128];
    SAsciiSpaces()
    {
        for (wint_t ch = 0; ch < 128; ++ch) abSpace[ch] = iswspace(ch) != 0;
    }
};

const SAsciiSpaces g_stAsciiSpaces;

bool IsSpace(wchar_t ch)
{
    return ch < 128 ? g_stAsciiSpaces.abSpace[ch] : iswspace(ch) != 0;
}

// TrimWhitespace on a text of cch characters; returns the remaining length.
size_t TrimSpan(wchar_t* pszText, size_t cch)
{
    size_t cchLead = 0;
    while (cchLead < cch && IsSpace(pszText[cchLead])) ++cchLead;
    if (cchLead > 0 && cchLead < cch) {
        cch -= cchLead;  // the terminator then fits within the text's buffer
        memmove(pszText, pszText + cchLead, cch * sizeof(wchar_t));
        pszText[cch] = L'\0';
    }
    while (cch > 0 && IsSpace(pszText[cch - 1])) pszText[--cch] = L'\0';
    return cch;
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

    if (pTokenizer->bTrim) cchToken = TrimSpan(pTokenizer->szToken, cchToken);
    pTokenizer->cchToken = cchToken;
    return pTokenizer->szToken;
}

int CPolicyFuncsEx::TrimWhitespace(wchar_t* pszText, int nMaxLen)
{
    if (pszText == NULL || nMaxLen <= 0) return 0;
    return static_cast<int>(TrimSpan(pszText, BoundedLength(pszText, static_cast<size_t>(nMaxLen))));
}

void CPolicyFuncsEx::ParseAdePolicyText(const wchar_t* pszText)
{
    FreeAdeLists();
    StrTokenizer stTokenizer;
    stTokenizer.pszCurrent = pszText;
    stTokenizer.bTrim = TRUE;
    CopyStringCut(stTokenizer.szSeparators, TOKENIZER_SEPARATORS_CCH, L";");
    stTokenizer.szToken[0] = L'\0';
    stTokenizer.cchToken = 0;
    // The entries of both lists, with their terminators, take no more than the text and
    // its terminator: room for that at once spares the lists every growth of their
    // blocks, and what a list does not use is given back at the end.
    size_t cchText = wcslen(pszText);
    m_clsAdeExtList.Reserve(cchText + 1);
    m_clsAdeEtcList.Reserve(cchText + 1);

    wchar_t* pszToken;
    while ((pszToken = NextToken(&stTokenizer)) != NULL) {
        // Cut to the entry limit in the token buffer itself, then trim what the cut left.
        size_t cch = stTokenizer.cchToken;
        if (cch > POLICY_ENTRY_MAX_CCH) {
            pszToken[POLICY_ENTRY_MAX_CCH] = L'\0';
            cch = TrimSpan(pszToken, POLICY_ENTRY_MAX_CCH);
        }
        if (cch == 0) continue;
        // A failed append loses only this entry.
        (pszToken[0] == L'.' ? m_clsAdeExtList : m_clsAdeEtcList).Append(pszToken, cch);
    }
    m_clsAdeExtList.ShrinkToFit();
    m_clsAdeEtcList.ShrinkToFit();
}
