// The ADE policy object: loads the agent's policy store and splits its text into entries,
// extensions (beginning with '.') in one list and every other entry in a second one.
#pragma once

#include <windows.h>

#include "policy/PolicyLock.h"

#include <memory>

enum {
    POLICY_ITEM_CCH = 260,
    POLICY_ENTRY_MAX_CCH = POLICY_ITEM_CCH - 1,  // longer entries are cut
    POLICY_LIST_COUNT = 19,
    POLICY_LIST_ADE_EXT = 4,  // list head 5: the ADE extension entries
    POLICY_LIST_ADE_ETC = 5,  // list head 6: the other ADE entries
    TOKENIZER_SEPARATORS_CCH = 10,
    TOKENIZER_TOKEN_CCH = 8192,
};

// A node of a policy list; lists are singly linked in the order of the text.
struct PolicyItem {
    wchar_t szItem[POLICY_ITEM_CCH];   // the entry
    wchar_t szItem2[POLICY_ITEM_CCH];  // left empty here
    DWORD dwParam1;
    DWORD dwParam2;
    PolicyItem* pNext;
};

struct StrTokenizer {
    const wchar_t* pszCurrent;  // the text not yet consumed; null when used up
    BOOL bTrim;                 // trim each token with TrimWhitespace
    wchar_t szSeparators[TOKENIZER_SEPARATORS_CCH];
    wchar_t szToken[TOKENIZER_TOKEN_CCH];
};

class CPolicyFuncsEx {
public:
    CPolicyFuncsEx();
    virtual ~CPolicyFuncsEx();
    CPolicyFuncsEx(const CPolicyFuncsEx&) = delete;
    CPolicyFuncsEx& operator=(const CPolicyFuncsEx&) = delete;

    // Loads the store at pszPath (at most 259 characters; null: the agent's store in the
    // policy folder) under the policy lock, waiting for it at most dwLockWaitMs. 1 when
    // loaded; on 0 both ADE lists are empty.
    BOOL LoadADEPolicy(const wchar_t* pszPath, DWORD dwLockWaitMs = POLICY_LOCK_WAIT_MS);

    // The policy folder of the DE-RUZ directory, computed once into m_szPolicyDir.
    BOOL GetPolicyDirectory();
    // The agent's policy store in that folder, into MAX_PATH characters.
    BOOL GetAdePolicyPath(wchar_t* pszOut);

    // Empties both ADE lists and fills them from a policy text: entries separated by ';',
    // trimmed, empty ones skipped, those beginning with '.' into the extension list.
    void ParseAdePolicyText(const wchar_t* pszText);

    const PolicyItem* GetAdeExtList() const { return m_paListHeads[POLICY_LIST_ADE_EXT]; }
    const PolicyItem* GetAdeEtcList() const { return m_paListHeads[POLICY_LIST_ADE_ETC]; }

    // Appends a node with (at most 259 characters of) pszText behind the last node of the
    // list whose head *ppHead is; 0 when ppHead is null or memory runs out.
    static BOOL AppendPolicyItem(PolicyItem** ppHead, const wchar_t* pszText);
    static void FreePolicyList(PolicyItem** ppHead);

    // The next token of the text, up to the next separator, in the tokenizer's buffer; an
    // empty token is an empty string, null only when the text is used up.
    static wchar_t* NextToken(StrTokenizer* pTokenizer);
    // Removes white space (iswspace) at both ends in place, looking at no more than
    // nMaxLen characters; returns the remaining length.
    static int TrimWhitespace(wchar_t* pszText, int nMaxLen);

    // The header text that the policy store carries, into SECURE_STORE_HEADER_TEXT_CCH characters.
    static void FormatAdeHeaderText(wchar_t* pszOut);

private:
    // Validates and reads the store under the lock, which is released before this returns;
    // the text is always followed by a NUL. Null on any failure.
    std::unique_ptr<wchar_t[]> ReadAdePolicyText(const wchar_t* pszStorePath, DWORD dwLockWaitMs);
    void FreeAdeLists();

    PolicyItem* m_paListHeads[POLICY_LIST_COUNT];  // only the two ADE lists are filled here
    BOOL m_bPolicyDirCached;
    wchar_t m_szPolicyDir[MAX_PATH];
};
