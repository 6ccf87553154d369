// What a host in the kit's app container needs to start at all: its files where the
// container may read them.
#include "Driver.h"

#include <aclapi.h>

bool GrantAppContainer(const std::wstring& folder, bool bWrite, DWORD* pdwError)
{
    *pdwError = 0;
    PSID pSid = NULL;
    if (!KitAppContainerSid(&pSid, pdwError)) return false;

    PACL pOldDacl = NULL;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    DWORD dwError = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL,
                                          &pOldDacl, NULL, &pDescriptor);
    if (dwError != ERROR_SUCCESS) {
        *pdwError = dwError;
        return false;
    }
    EXPLICIT_ACCESSW stAccess = {};
    stAccess.grfAccessPermissions = bWrite ? (FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE)
                                           : (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
    stAccess.grfAccessMode = GRANT_ACCESS;
    stAccess.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    stAccess.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    stAccess.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    stAccess.Trustee.ptstrName = static_cast<LPWSTR>(pSid);
    PACL pNewDacl = NULL;
    dwError = SetEntriesInAclW(1, &stAccess, pOldDacl, &pNewDacl);
    if (dwError == ERROR_SUCCESS) {
        dwError = SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        NULL, NULL, pNewDacl, NULL);
        LocalFree(pNewDacl);
    }
    LocalFree(pDescriptor);
    *pdwError = dwError;
    return dwError == ERROR_SUCCESS;
}
