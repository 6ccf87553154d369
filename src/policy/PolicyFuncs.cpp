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
    return LoadPolicyFile(pszPath, dwLockWaitMs, eOwner, NULL) == PLR_LOADED;
}

PolicyLoadResult CPolicyFuncsEx::LoadADEPolicyCopyOf(const wchar_t* pszPath, const CStoreImage& clsExpected,
                                                     DWORD dwLockWaitMs, PolicyStoreOwner eOwner)
{
    if (pszPath == NULL || !clsExpected.IsRead()) {
        FreeAdeLists();
        return PLR_NOT_THE_COPY;
    }
    return LoadPolicyFile(pszPath, dwLockWaitMs, eOwner, &clsExpected);
}

PolicyLoadResult CPolicyFuncsEx::LoadPolicyFile(const wchar_t* pszPath, DWORD dwLockWaitMs, PolicyStoreOwner eOwner,
                                                const CStoreImage* pclsExpected)
{
    FreeAdeLists();  // a failed load leaves both lists empty

    wchar_t szStorePath[MAX_PATH];
    if (pszPath != NULL) {
        // A path cut to fit would name another file, which a failed read may delete.
        if (BoundedLength(pszPath, MAX_PATH) == MAX_PATH) return pclsExpected != NULL ? PLR_NOT_THE_COPY : PLR_FAILED;
        CopyStringCut(szStorePath, MAX_PATH, pszPath);
    } else if (!GetAdePolicyPath(szStorePath)) {
        return PLR_FAILED;
    } else {
        eOwner = PSO_AGENT;  // the default path is the agent's store
    }

    PolicyLoadResult eResult = PLR_FAILED;
    std::unique_ptr<wchar_t[]> pszText = ReadAdePolicyText(szStorePath, dwLockWaitMs, eOwner, pclsExpected, &eResult);
    if (!pszText) return eResult;
    ParseAdePolicyText(pszText.get());
    return PLR_LOADED;
}

std::unique_ptr<wchar_t[]> CPolicyFuncsEx::ReadAdePolicyText(const wchar_t* pszStorePath, DWORD dwLockWaitMs,
                                                             PolicyStoreOwner eOwner, const CStoreImage* pclsExpected,
                                                             PolicyLoadResult* peResult)
{
    // Every way out of here releases the lock once, as its scope ends.
    CPolicyLockScope clsLock(dwLockWaitMs);
    *peResult = PLR_FAILED;

    wchar_t szHeaderText[SECURE_STORE_HEADER_TEXT_CCH];
    FormatAdeHeaderText(szHeaderText);
    CSecureStore clsStore;
    clsStore.SetStorePath(pszStorePath);
    clsStore.SetHeaderText(szHeaderText);
    clsStore.SetKey(ZED_ADE_STORE_KEY);
    clsStore.SetKeepFile(eOwner == PSO_AGENT);

    // The one open of the file: Validate reads it whole, and everything below works on
    // those bytes.
    BOOL bValid = clsStore.Validate();
    if (pclsExpected != NULL && !clsStore.GetImage().SameBytes(*pclsExpected)) {
        *peResult = PLR_NOT_THE_COPY;
        return nullptr;
    }
    if (!bValid) {
        if (eOwner == PSO_AGENT) return nullptr;
        // A read-only cache must not keep the library from writing it anew.
        DWORD dwAttributes = GetFileAttributesW(pszStorePath);
        if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(pszStorePath, FILE_ATTRIBUTE_NORMAL);
        return nullptr;
    }

    DWORD cbFile = clsStore.GetImage().Size();
    if (cbFile == 0) return nullptr;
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
