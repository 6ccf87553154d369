// Stand-ins for the security routines that the library builds its event descriptor with,
// each failing with SECURITY_ERROR, for CImportHook.
#pragma once

#include <windows.h>

namespace zedtest {

const DWORD SECURITY_ERROR = ERROR_NOT_ENOUGH_QUOTA;

BOOL WINAPI FailInitializeSecurityDescriptor(PSECURITY_DESCRIPTOR, DWORD);
BOOL WINAPI FailSetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
BOOL WINAPI FailOpenProcessToken(HANDLE, DWORD, PHANDLE);

}  // namespace zedtest
