#include "support/HandleAccess.h"

namespace zedtest {

namespace {

// The public layout of ObjectBasicInformation (class 0).
struct SObjectBasicInformation {
    ULONG Attributes;
    ACCESS_MASK GrantedAccess;
    ULONG HandleCount;
    ULONG PointerCount;
    // Fills the structure up to its 56 bytes; the query fails when the size passed does not match.
    ULONG Reserved[10];
};

typedef LONG(NTAPI* PFN_NT_QUERY_OBJECT)(HANDLE, int, void*, ULONG, ULONG*);

}  // namespace

bool GrantedAccessOf(HANDLE hObject, ACCESS_MASK* pAccess)
{
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    PFN_NT_QUERY_OBJECT pfnQuery =
        hNtdll != NULL
            ? reinterpret_cast<PFN_NT_QUERY_OBJECT>(reinterpret_cast<void*>(GetProcAddress(hNtdll, "NtQueryObject")))
            : NULL;
    if (pfnQuery == NULL) return false;
    SObjectBasicInformation stInfo = {};
    ULONG cbReturned = 0;
    if (pfnQuery(hObject, 0, &stInfo, sizeof(stInfo), &cbReturned) < 0) return false;
    *pAccess = stInfo.GrantedAccess;
    return true;
}

}  // namespace zedtest
