/*
 * Walks a loaded module's import tables in memory, collects the address slots whose import name
 * matches and overwrites them with the hook. The constructor keeps the first slot's old value,
 * which Original() returns and the destructor writes back into every slot.
 */
#include "support/ImportHook.h"

#include <string.h>

namespace zedtest {

namespace {

// The import address slots of a routine in a module's import directory.
std::vector<void**> FindImportSlots(const char* pszName, HMODULE hModule)
{
    std::vector<void**> slots;
    BYTE* pBase = reinterpret_cast<BYTE*>(hModule != NULL ? hModule : GetModuleHandleW(NULL));
    const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const IMAGE_NT_HEADERS* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& stImports = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (stImports.VirtualAddress == 0) return slots;
    const IMAGE_IMPORT_DESCRIPTOR* pDll =
        reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pBase + stImports.VirtualAddress);
    for (; pDll->Name != 0; ++pDll) {
        if (pDll->OriginalFirstThunk == 0) continue;  // no names to go by
        // The two tables run in parallel: entry i of the first names the routine whose address the
        // loader stored in entry i of the second.
        const IMAGE_THUNK_DATA* pName = reinterpret_cast<const IMAGE_THUNK_DATA*>(pBase + pDll->OriginalFirstThunk);
        IMAGE_THUNK_DATA* pSlot = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pDll->FirstThunk);
        for (; pName->u1.AddressOfData != 0; ++pName, ++pSlot) {
            // An import by ordinal holds a number here, not the offset of a name.
            if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* pByName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(pByName->Name), pszName) == 0)
                slots.push_back(reinterpret_cast<void**>(&pSlot->u1.Function));
        }
    }
    return slots;
}

void WriteSlot(void** ppSlot, void* pValue)
{
    DWORD dwProtect = 0;
    // The slots may lie in read-only pages; the second call puts the old protection back.
    VirtualProtect(ppSlot, sizeof(*ppSlot), PAGE_READWRITE, &dwProtect);
    *ppSlot = pValue;
    VirtualProtect(ppSlot, sizeof(*ppSlot), dwProtect, &dwProtect);
}

}  // namespace

CImportHook::CImportHook(const char* pszName, void* pfnHook, HMODULE hModule)
    : m_ppSlots(FindImportSlots(pszName, hModule))
{
    if (m_ppSlots.empty()) return;
    // Read before the slots change, or Original() would return the hook itself and a hook calling
    // on would never end.
    m_pOriginal = *m_ppSlots[0];
    for (void** ppSlot : m_ppSlots) WriteSlot(ppSlot, pfnHook);
}

// Two hooks on one routine must end in reverse order, or the later one writes the earlier hook's
// address back.
CImportHook::~CImportHook()
{
    for (void** ppSlot : m_ppSlots) WriteSlot(ppSlot, m_pOriginal);
}

}  // namespace zedtest
