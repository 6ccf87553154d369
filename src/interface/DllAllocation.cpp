// The allocation functions of the DLL, on the process heap. The runtime's own ones catch
// an exception around the throwing form, and so bring in the unwinder, its thread-local
// state and the thread library, which imports functions that Windows XP and Server 2003
// lack (GetTickCount64). The library allocates only with new (std::nothrow), so no
// throwing form is defined here: using one makes the import-table test fail.
// Linked into the DLL only; test programs keep the runtime's functions.
#include <windows.h>

#include <new>

void* operator new(size_t cb, const std::nothrow_t&) noexcept
{
    return HeapAlloc(GetProcessHeap(), 0, cb != 0 ? cb : 1);
}

void* operator new[](size_t cb, const std::nothrow_t&) noexcept
{
    return HeapAlloc(GetProcessHeap(), 0, cb != 0 ? cb : 1);
}

void operator delete(void* p) noexcept
{
    if (p != NULL) HeapFree(GetProcessHeap(), 0, p);
}

void operator delete[](void* p) noexcept
{
    if (p != NULL) HeapFree(GetProcessHeap(), 0, p);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, size_t) noexcept
{
    operator delete[](p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    operator delete[](p);
}
