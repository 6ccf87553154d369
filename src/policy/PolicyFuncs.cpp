#include "policy/PolicyFuncs.h"

#include "agent/AgentContract.h"
#include "common/DeRuzPath.h"
#include "common/Handles.h"
#include "common/SafeStr.h"
#include "store/SecureStore.h"

#include "SharedValues.h"

#include <new>

CPolicyFuncsEx::CPolicyFuncsEx() : m_bPolicyDirCached(FALSE)
{
    ZeroMemory(m_szPolicyDir, sizeof(m_szPolicyDir));
}

CPolicyFuncsEx::~CPolicyFuncsEx() {}

void CPolicyFuncsEx::FormatAdeHeaderText(wchar_t* pszOut)
{
    StringCchPrintfW(pszOut, SECURE_STORE_HEADER_TEXT_CCH, L"%s%s", POLICY_STORE_HEADER_NAME,
                     POLICY_STORE_HEADER_VERSION);
}

BOOL CPolicyFuncsEx::GetPolicyDirectory()
{
    if (m_bPolicyDirCached) return m_szPolicyDir[0] != L'\0';
    m_szPolicyDir[0] = L'\0';
    wchar_t szDeRuz[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuz)) return FALSE;  // not cached: the next call tries again
    // A folder too long for the buffer stays empty rather than naming another folder.
    FormatMaxPath(m_szPolicyDir, L"%s\\%s", szDeRuz, POLICY_STORE_FOLDER);
    m_bPolicyDirCached = TRUE;
    return m_szPolicyDir[0] != L'\0';
}

BOOL CPolicyFuncsEx::GetAdePolicyPath(wchar_t* pszOut)
{
    if (pszOut == NULL || !GetPolicyDirectory()) return FALSE;
    return FormatMaxPath(pszOut, L"%s\\%s", m_szPolicyDir, POLICY_STORE_FILE) >= 0;
}

void CPolicyFuncsEx::FreeAdeLists()
{
    m_clsAdeExtList.Clear();
    m_clsAdeEtcList.Clear();
}

BOOL CPolicyFuncsEx::LoadADEPolicy(const wchar_t* pszPath, DWORD dwLockWaitMs, PolicyStoreOwner eOwner)
{
    FreeAdeLists();  // a failed load leaves both lists empty

    wchar_t szStorePath[MAX_PATH];
    if (pszPath != NULL) {
        // A path cut to fit would name another file, which a failed read may delete.
        if (BoundedLength(pszPath, MAX_PATH) == MAX_PATH) return FALSE;
        CopyStringCut(szStorePath, MAX_PATH, pszPath);
    } else if (!GetAdePolicyPath(szStorePath)) {
        return FALSE;
    } else {
        eOwner = PSO_AGENT;  // the default path is the agent's store
    }

    std::unique_ptr<wchar_t[]> pszText = ReadAdePolicyText(szStorePath, dwLockWaitMs, eOwner);
    if (!pszText) return FALSE;
    ParseAdePolicyText(pszText.get());
    return TRUE;
}

std::unique_ptr<wchar_t[]> CPolicyFuncsEx::ReadAdePolicyText(const wchar_t* pszStorePath, DWORD dwLockWaitMs,
                                                             PolicyStoreOwner eOwner)
{
    // Every way out of here releases the lock once, as its scope ends.
    CPolicyLockScope clsLock(dwLockWaitMs);

    wchar_t szHeaderText[SECURE_STORE_HEADER_TEXT_CCH];
    FormatAdeHeaderText(szHeaderText);
    CSecureStore clsStore;
    clsStore.SetStorePath(pszStorePath);
    clsStore.SetHeaderText(szHeaderText);
    clsStore.SetKey(ZED_ADE_STORE_KEY);
    clsStore.SetKeepFile(eOwner == PSO_AGENT);

    if (!clsStore.Validate()) {
        if (eOwner == PSO_AGENT) return nullptr;
        // A read-only cache must not keep the library from writing it anew.
        DWORD dwAttributes = GetFileAttributesW(pszStorePath);
        if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(pszStorePath, FILE_ATTRIBUTE_NORMAL);
        return nullptr;
    }

    DWORD cbFile = INVALID_FILE_SIZE;
    {
        CHandle hFile(CreateFileW(pszStorePath, GENERIC_READ, POLICY_FILE_SHARING, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL));
        if (!hFile.Holds()) return nullptr;
        cbFile = GetFileSize(hFile.Get(), NULL);
    }
    if (cbFile == INVALID_FILE_SIZE || cbFile == 0) return nullptr;

    // The whole file as capacity, so the block is never cut. It is read into a zero-filled
    // buffer at least two characters longer, which then serves as the text: that always
    // ends in a NUL, also behind an odd last byte.
    size_t cchText = cbFile / sizeof(wchar_t) + 2;
    std::unique_ptr<wchar_t[]> pszText(new (std::nothrow) wchar_t[cchText]());
    if (!pszText) return nullptr;
    int cbBlock = cbFile > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cbFile);
    if (!clsStore.ReadBlock(reinterpret_cast<BYTE*>(pszText.get()), &cbBlock)) return nullptr;
    return pszText;
}
