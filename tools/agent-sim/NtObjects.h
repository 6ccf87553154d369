// The object manager's counted names and object attributes, and the ntdll routines that the
// stand-in calls with them, looked up at run time as the library does with routines that
// some systems lack.
#pragma once

#include <windows.h>

#include <string>

typedef LONG NTSTATUS_T;
struct SCountedName {
    USHORT cbLength;
    USHORT cbMaximumLength;
    PWSTR pszBuffer;
};
struct SObjectAttributes {
    ULONG cbLength;
    HANDLE hRootDirectory;
    SCountedName* pName;
    ULONG ulAttributes;
    PVOID pSecurityDescriptor;
    PVOID pSecurityQualityOfService;
};

// An ntdll routine by name, or null.
template <typename T>
T NtdllRoutine(const char* pszName)
{
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    return hNtdll == NULL ? NULL : reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(hNtdll, pszName)));
}

// Fills the name and the attributes for a full object path; false when it is too long.
inline bool ObjectPathAttributes(const std::wstring& path, SCountedName* pstName, SObjectAttributes* pstAttributes)
{
    if (path.size() * sizeof(wchar_t) >= 0xFFFF) return false;
    *pstName = {static_cast<USHORT>(path.size() * sizeof(wchar_t)), static_cast<USHORT>(path.size() * sizeof(wchar_t)),
                const_cast<PWSTR>(path.c_str())};
    *pstAttributes = {sizeof(*pstAttributes), NULL, pstName, 0, NULL, NULL};
    return true;
}
