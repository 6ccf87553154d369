#include "ObjectRights.h"

#include "common/SafeStr.h"

#include <aclapi.h>
#include <sddl.h>

CObjectRights::CObjectRights(bool bMinimal, DWORD dwAllRights, DWORD dwUserRights, bool bLowLabel)
    : m_bWanted(bMinimal || bLowLabel), m_pDescriptor(NULL), m_stAttributes()
{
    if (!m_bWanted) return;
    wchar_t szSddl[256] = L"";
    if ((bMinimal && StringCchPrintfW(szSddl, 256, L"D:P(A;;0x%lx;;;SY)(A;;0x%lx;;;BA)(A;;0x%lx;;;%s)", dwAllRights,
                                      dwAllRights, dwUserRights, USER_GROUP_SID) != S_OK) ||
        (bLowLabel && StringCchCatW(szSddl, 256, LOW_LABEL_SACL) != S_OK) ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(szSddl, SDDL_REVISION_1, &m_pDescriptor, NULL)) {
        m_pDescriptor = NULL;
        return;
    }
    m_stAttributes.nLength = sizeof(m_stAttributes);
    m_stAttributes.lpSecurityDescriptor = m_pDescriptor;
    m_stAttributes.bInheritHandle = FALSE;
}

CObjectRights::~CObjectRights()
{
    if (m_pDescriptor != NULL) LocalFree(m_pDescriptor);
}

namespace {

// The owner and the access list of a kernel object as SDDL text.
bool ReadOwnerAndList(HANDLE hObject, std::wstring* pText, DWORD* pdwError)
{
    const SECURITY_INFORMATION si = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    *pdwError = GetSecurityInfo(hObject, SE_KERNEL_OBJECT, si, NULL, NULL, NULL, NULL, &pDescriptor);
    if (*pdwError != ERROR_SUCCESS) return false;
    wchar_t* pszText = NULL;
    bool bRead = ConvertSecurityDescriptorToStringSecurityDescriptorW(pDescriptor, SDDL_REVISION_1, si, &pszText, NULL);
    if (bRead) {
        pText->assign(pszText);
        LocalFree(pszText);
    } else {
        *pdwError = GetLastError();
    }
    LocalFree(pDescriptor);
    return bRead;
}

}  // namespace

bool IsOwnObject(HANDLE hExisting, HANDLE hReference, std::wstring* pWhy)
{
    std::wstring found, own;
    DWORD dwError = ERROR_SUCCESS;
    if (!ReadOwnerAndList(hExisting, &found, &dwError) || !ReadOwnerAndList(hReference, &own, &dwError)) {
        *pWhy = L"its owner and access list cannot be read (error " + std::to_wstring(dwError) + L")";
        return false;
    }
    if (found == own) return true;
    *pWhy = L"it has the owner and access list " + (found.empty() ? std::wstring(L"(none)") : found) + L", not " + own;
    return false;
}
