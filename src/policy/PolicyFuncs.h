// The ADE policy object: loads the agent's policy store and splits its text into entries,
// extensions (beginning with '.') in one list and every other entry in a second one.
#pragma once

#include <windows.h>

#include "policy/PolicyList.h"
#include "policy/PolicyLock.h"
#include "store/SecureStore.h"

#include <memory>

enum {
    TOKENIZER_SEPARATORS_CCH = 10,
    TOKENIZER_TOKEN_CCH = 8192,
};

// How the policy files are opened: the agent may replace its store by renaming a new file
// over it while a host reads, so deleting is shared too; writing is not, so that nobody
// changes a file between the bytes that are checked and those that are used.
const DWORD POLICY_FILE_SHARING = SECURE_STORE_FILE_SHARING;

// Whose file a load reads.
enum PolicyStoreOwner {
    PSO_LIBRARY,  // the library's cache: a read-only one that fails its checks loses that
                  // attribute, and one whose block cannot be reached is deleted
    PSO_AGENT,    // the agent's store: never written, deleted or given other attributes
};

// What a load that must read a given copy found.
enum PolicyLoadResult {
    PLR_LOADED,        // the file held those bytes, and they loaded
    PLR_FAILED,        // it held them, and they did not load (checks, block, memory)
    PLR_NOT_THE_COPY,  // it could not be read, or held other bytes: nothing of it was used
};

struct StrTokenizer {
    const wchar_t* pszCurrent;  // the text not yet consumed; null when used up
    BOOL bTrim;                 // trim each token with TrimWhitespace
    wchar_t szSeparators[TOKENIZER_SEPARATORS_CCH];
    wchar_t szToken[TOKENIZER_TOKEN_CCH];
    size_t cchToken;  // the length of the token last returned
};

class CPolicyFuncsEx {
public:
    CPolicyFuncsEx();
    virtual ~CPolicyFuncsEx();
    CPolicyFuncsEx(const CPolicyFuncsEx&) = delete;
    CPolicyFuncsEx& operator=(const CPolicyFuncsEx&) = delete;

    // Loads the store at pszPath (at most 259 characters; null: the agent's store in the
    // policy folder, loaded as PSO_AGENT whatever eOwner says) under the policy lock,
    // waiting for it at most dwLockWaitMs. 1 when loaded; on 0 both ADE lists are empty.
    // The file is opened and read once; the checks and the text are of those bytes.
    BOOL LoadADEPolicy(const wchar_t* pszPath, DWORD dwLockWaitMs = POLICY_LOCK_WAIT_MS,
                       PolicyStoreOwner eOwner = PSO_LIBRARY);
    // The same, where the file must hold exactly the bytes of clsExpected (the master as
    // read before): any other content is neither loaded nor given other attributes or
    // deleted. The lists are empty unless PLR_LOADED.
    PolicyLoadResult LoadADEPolicyCopyOf(const wchar_t* pszPath, const CStoreImage& clsExpected,
                                         DWORD dwLockWaitMs = POLICY_LOCK_WAIT_MS,
                                         PolicyStoreOwner eOwner = PSO_LIBRARY);

    // The policy folder of the DE-RUZ directory, computed once into m_szPolicyDir.
    BOOL GetPolicyDirectory();
    // The agent's policy store in that folder, into MAX_PATH characters.
    BOOL GetAdePolicyPath(wchar_t* pszOut);

    // Empties both ADE lists and fills them from a policy text: entries separated by ';',
    // trimmed, empty ones skipped, those beginning with '.' into the extension list.
    void ParseAdePolicyText(const wchar_t* pszText);

    const CPolicyList& GetAdeExtList() const { return m_clsAdeExtList; }
    const CPolicyList& GetAdeEtcList() const { return m_clsAdeEtcList; }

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
    PolicyLoadResult LoadPolicyFile(const wchar_t* pszPath, DWORD dwLockWaitMs, PolicyStoreOwner eOwner,
                                    const CStoreImage* pclsExpected);
    std::unique_ptr<wchar_t[]> ReadAdePolicyText(const wchar_t* pszStorePath, DWORD dwLockWaitMs,
                                                 PolicyStoreOwner eOwner, const CStoreImage* pclsExpected,
                                                 PolicyLoadResult* peResult);
    void FreeAdeLists();

    CPolicyList m_clsAdeExtList;  // the ADE extension entries
    CPolicyList m_clsAdeEtcList;  // the other ADE entries
    BOOL m_bPolicyDirCached;
    wchar_t m_szPolicyDir[MAX_PATH];
};
