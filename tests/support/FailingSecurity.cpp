/*
 * Each routine ignores its arguments, sets SECURITY_ERROR as the last error and returns FALSE, so
 * a caller sees an ordinary failed call.
 */
#include "support/FailingSecurity.h"

namespace zedtest {

BOOL WINAPI FailInitializeSecurityDescriptor(PSECURITY_DESCRIPTOR, DWORD)
{
    SetLastError(SECURITY_ERROR);
    return FALSE;
}

BOOL WINAPI FailSetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL)
{
    SetLastError(SECURITY_ERROR);
    return FALSE;
}

BOOL WINAPI FailOpenProcessToken(HANDLE, DWORD, PHANDLE)
{
    SetLastError(SECURITY_ERROR);
    return FALSE;
}

}  // namespace zedtest
