/* set_acl PATH SDDL: gives a file or folder the access list of SDDL, as an administrator
 * does, so that the kit's folder checks see a folder that users may write. */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv)
{
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pDacl = NULL;
    DWORD dwError;
    if (argc != 3) {
        fwprintf(stderr, L"usage: set_acl PATH SDDL\n");
        return 2;
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(argv[2], SDDL_REVISION_1, &pDescriptor, NULL) ||
        !GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted)) {
        fwprintf(stderr, L"set_acl: not a descriptor: error %lu\n", GetLastError());
        return 1;
    }
    dwError =
        SetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              NULL, NULL, pDacl, NULL);
    LocalFree(pDescriptor);
    if (dwError != ERROR_SUCCESS) {
        fwprintf(stderr, L"set_acl: error %lu\n", dwError);
        return 1;
    }
    return 0;
}
