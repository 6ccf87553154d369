// The rights a handle was opened with, as the kernel granted them (NtQueryObject's basic
// information, looked up in ntdll at run time). Wine checks these rights at each use of the
// handle, as Windows does, although it grants whatever is asked for.
#pragma once

#include <windows.h>

namespace zedtest {

// The granted access mask of the handle; false when it cannot be read.
bool GrantedAccessOf(HANDLE hObject, ACCESS_MASK* pAccess);

}  // namespace zedtest
