// Scope owners for Win32 resources: each releases what it holds when it goes out of
// scope, so no path through a routine can forget a handle, a view, a module or a block.
#pragma once

#include <windows.h>

// A kernel handle. It holds a handle when its value is neither null nor INVALID_HANDLE_VALUE.
class CHandle {
public:
    CHandle() : m_h(NULL) {}
    explicit CHandle(HANDLE h) : m_h(h) {}
    ~CHandle() { Close(); }
    CHandle(CHandle&& o) : m_h(o.Detach()) {}
    CHandle& operator=(CHandle&& o)
    {
        if (this != &o) {
            Close();
            m_h = o.Detach();
        }
        return *this;
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    static bool IsHeld(HANDLE h) { return h != NULL && h != INVALID_HANDLE_VALUE; }
    bool Holds() const { return IsHeld(m_h); }
    HANDLE Get() const { return m_h; }
    HANDLE Detach()
    {
        HANDLE h = m_h;
        m_h = NULL;
        return h;
    }
    void Reset(HANDLE h)
    {
        Close();
        m_h = h;
    }
    void Close()
    {
        if (Holds()) CloseHandle(m_h);
        m_h = NULL;
    }

private:
    HANDLE m_h;
};

// A mapped view of a file mapping.
class CMappedView {
public:
    CMappedView() : m_p(NULL) {}
    explicit CMappedView(void* p) : m_p(p) {}
    ~CMappedView() { Unmap(); }
    CMappedView(CMappedView&& o) : m_p(o.m_p) { o.m_p = NULL; }
    CMappedView& operator=(CMappedView&& o)
    {
        if (this != &o) {
            Unmap();
            m_p = o.m_p;
            o.m_p = NULL;
        }
        return *this;
    }
    CMappedView(const CMappedView&) = delete;
    CMappedView& operator=(const CMappedView&) = delete;

    void* Get() const { return m_p; }
    void Reset(void* p)
    {
        Unmap();
        m_p = p;
    }
    void Unmap()
    {
        if (m_p != NULL) UnmapViewOfFile(m_p);
        m_p = NULL;
    }

private:
    void* m_p;
};

// A loaded module.
class CModule {
public:
    CModule() : m_h(NULL) {}
    explicit CModule(HMODULE h) : m_h(h) {}
    ~CModule() { Free(); }
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    HMODULE Get() const { return m_h; }
    void Reset(HMODULE h)
    {
        Free();
        m_h = h;
    }
    void Free()
    {
        if (m_h != NULL) FreeLibrary(m_h);
        m_h = NULL;
    }

private:
    HMODULE m_h;
};

// A zero-filled block of the process heap; Get() is null when the allocation failed.
template <typename T>
class CHeapBlock {
public:
    explicit CHeapBlock(SIZE_T cElements)
        : m_p(static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cElements * sizeof(T))))
    {
    }
    ~CHeapBlock()
    {
        if (m_p != NULL) HeapFree(GetProcessHeap(), 0, m_p);
    }
    CHeapBlock(const CHeapBlock&) = delete;
    CHeapBlock& operator=(const CHeapBlock&) = delete;

    T* Get() const { return m_p; }

private:
    T* m_p;
};
