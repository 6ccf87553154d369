// Points this program's imports of a system routine (or those of a module it loaded, such as
// the DLL) at a test's own function while it lives. The library's core, linked into the test
// program, calls the system through those imports, so a test can make a call fail or run
// between two steps of the library.
#pragma once

#include <windows.h>

#include <vector>

namespace zedtest {

class CImportHook {
public:
    // Every import of pszName (from any DLL) by hModule, by default the program, now calls pfnHook.
    CImportHook(const char* pszName, void* pfnHook, HMODULE hModule = NULL);
    ~CImportHook();  // puts the imports back
    CImportHook(const CImportHook&) = delete;
    CImportHook& operator=(const CImportHook&) = delete;

    // False when the program imports no routine of that name.
    bool Installed() const { return !m_ppSlots.empty(); }
    // The routine the imports pointed to, for the hook to call on.
    template <typename PFN>
    PFN Original() const
    {
        return reinterpret_cast<PFN>(m_pOriginal);
    }

private:
    std::vector<void**> m_ppSlots;
    void* m_pOriginal = NULL;
};

}  // namespace zedtest
