// A process-wide object that lives from static construction until the library is unloaded
// by FreeLibrary. When the process ends instead, it is left to the system: the loader's
// rules forbid unloading libraries then, and freeing heap blocks only costs time, so its
// destructor never runs. The DLL's entry point tells the two apart and calls
// ReleaseProcessObjects on an unload only.
#pragma once

#include <stddef.h>

#include <new>

struct SProcessObjectEntry {
    void (*pfnDestroy)(void* pObject);
    void* pObject;
    SProcessObjectEntry* pNext;
};

// At static construction, in the order of construction.
void RegisterProcessObject(SProcessObjectEntry* pEntry);

// Destroys every registered object, the last constructed first, once.
void ReleaseProcessObjects();

template <typename T>
class CProcessObject {
public:
    template <typename... Args>
    explicit CProcessObject(Args... args)
    {
        m_stEntry.pfnDestroy = &Destroy;
        m_stEntry.pObject = new (m_abStorage) T(args...);
        m_stEntry.pNext = NULL;
        RegisterProcessObject(&m_stEntry);
    }
    ~CProcessObject() {}  // nothing at static destruction: see ReleaseProcessObjects
    CProcessObject(const CProcessObject&) = delete;
    CProcessObject& operator=(const CProcessObject&) = delete;

    T& Get() { return *static_cast<T*>(m_stEntry.pObject); }

private:
    static void Destroy(void* pObject) { static_cast<T*>(pObject)->~T(); }

    alignas(T) unsigned char m_abStorage[sizeof(T)];
    SProcessObjectEntry m_stEntry;
};
