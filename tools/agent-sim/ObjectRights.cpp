/*
 * Turns three access grants into a security descriptor through an SDDL string in the constructor
 * and frees it with LocalFree in the destructor, so the attributes handed out are valid only while
 * the object lives.
 */
#include "ObjectRights.h"

#include "common/SafeStr.h"

#include <sddl.h>

CObjectRights::CObjectRights(bool bMinimal, DWORD dwAllRights, DWORD dwUserRights)
    : m_bMinimal(bMinimal), m_pDescriptor(NULL), m_stAttributes()
{
    if (!bMinimal) return;
    wchar_t szSddl[256];
    if (StringCchPrintfW(szSddl, 256, L"D:P(A;;0x%lx;;;SY)(A;;0x%lx;;;BA)(A;;0x%lx;;;%s)", dwAllRights, dwAllRights,
                         dwUserRights, USER_GROUP_SID) != S_OK ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(szSddl, SDDL_REVISION_1, &m_pDescriptor, NULL)) {
        // With bMinimal set, a NULL here is what makes IsReady return false.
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
