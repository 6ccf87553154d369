// agent-sim --list-markers: the file-in-use markers of every session, found as an agent
// without a hook in the host finds them: the object directory of session 0
// (\BaseNamedObjects) and \Sessions\<N>\BaseNamedObjects of every session that \Sessions
// lists. Each directory is read one entry per NtQueryDirectoryObject call: Wine 8 answers a
// query for several entries at once with STATUS_NOT_IMPLEMENTED. On Windows, listing another
// session's directory needs the rights of a service. A marker that a host holds only during
// one call can come and go between two listings.
#include "AgentSim.h"

#include "AgentSimNames.h"
#include "NtObjects.h"

#include "agent/AgentContract.h"
#include "common/Handles.h"

#include <vector>

namespace {

const ACCESS_MASK DIRECTORY_QUERY_RIGHT = 0x0001;
const NTSTATUS_T STATUS_NO_MORE_ENTRIES_CODE = static_cast<NTSTATUS_T>(0x8000001AL);
// One entry, its name and its type's name; the texts follow it in the buffer.
struct SDirectoryEntry {
    SCountedName stName;
    SCountedName stTypeName;
};
typedef NTSTATUS_T(WINAPI* PFN_NT_OPEN_DIRECTORY_OBJECT)(PHANDLE, ACCESS_MASK, SObjectAttributes*);
typedef NTSTATUS_T(WINAPI* PFN_NT_QUERY_DIRECTORY_OBJECT)(HANDLE, PVOID, ULONG, BOOLEAN, BOOLEAN, PULONG, PULONG);

struct SEntry {
    std::wstring name;
    std::wstring type;
};

std::wstring CountedText(const SCountedName& stName)
{
    return stName.pszBuffer == NULL ? std::wstring()
                                    : std::wstring(stName.pszBuffer, stName.cbLength / sizeof(wchar_t));
}

// Every entry of an object directory; false with the status when it cannot be opened or read.
bool ListDirectory(const std::wstring& path, std::vector<SEntry>* pEntries, NTSTATUS_T* pnStatus)
{
    PFN_NT_OPEN_DIRECTORY_OBJECT pfnOpen = NtdllRoutine<PFN_NT_OPEN_DIRECTORY_OBJECT>("NtOpenDirectoryObject");
    PFN_NT_QUERY_DIRECTORY_OBJECT pfnQuery = NtdllRoutine<PFN_NT_QUERY_DIRECTORY_OBJECT>("NtQueryDirectoryObject");
    SCountedName stName;
    SObjectAttributes stAttributes;
    *pnStatus = static_cast<NTSTATUS_T>(0xC0000002L);  // STATUS_NOT_IMPLEMENTED, for a system without them
    if (pfnOpen == NULL || pfnQuery == NULL || !ObjectPathAttributes(path, &stName, &stAttributes)) return false;
    HANDLE hDirectory = NULL;
    *pnStatus = pfnOpen(&hDirectory, DIRECTORY_QUERY_RIGHT, &stAttributes);
    if (*pnStatus < 0) return false;
    CHandle clsDirectory(hDirectory);
    // 8-byte aligned, and room for one entry with names of any length an object can have.
    std::vector<ULONGLONG> buffer(8192);
    ULONG ulContext = 0;
    for (BOOLEAN bRestart = TRUE;; bRestart = FALSE) {
        ULONG cbReturned = 0;
        *pnStatus = pfnQuery(hDirectory, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)), TRUE,
                             bRestart, &ulContext, &cbReturned);
        if (*pnStatus == STATUS_NO_MORE_ENTRIES_CODE) return true;
        if (*pnStatus < 0) return false;
        const SDirectoryEntry* pstEntry = reinterpret_cast<const SDirectoryEntry*>(buffer.data());
        pEntries->push_back({CountedText(pstEntry->stName), CountedText(pstEntry->stTypeName)});
    }
}

bool IsNumber(const std::wstring& text)
{
    if (text.empty()) return false;
    for (wchar_t ch : text)
        if (ch < L'0' || ch > L'9') return false;
    return true;
}

}  // namespace

bool CollectMarkers(std::vector<SMarker>* pMarkers, DWORD* pcListed, DWORD* pcDirectories)
{
    std::vector<std::wstring> directories = {L"\\BaseNamedObjects"};
    std::vector<SEntry> sessions;
    NTSTATUS_T nStatus = 0;
    if (ListDirectory(L"\\Sessions", &sessions, &nStatus)) {
        for (const SEntry& stSession : sessions)
            if (stSession.type == L"Directory" && IsNumber(stSession.name))
                directories.push_back(L"\\Sessions\\" + stSession.name + L"\\BaseNamedObjects");
    } else {
        SayLine(L"cannot list \\Sessions (status 0x%08lX): lists session 0 only", static_cast<unsigned long>(nStatus));
    }
    const std::wstring prefix = L"FIE@";
    DWORD cListed = 0;
    for (const std::wstring& directory : directories) {
        std::vector<SEntry> entries;
        if (!ListDirectory(directory, &entries, &nStatus)) {
            SayLine(L"cannot list %s (status 0x%08lX)", directory.c_str(), static_cast<unsigned long>(nStatus));
            continue;
        }
        ++cListed;
        for (const SEntry& stEntry : entries) {
            if (stEntry.type != L"Event" || stEntry.name.compare(0, prefix.size(), prefix) != 0) continue;
            pMarkers->push_back({stEntry.name, directory});
        }
    }
    *pcListed = cListed;
    *pcDirectories = static_cast<DWORD>(directories.size());
    return cListed > 0;
}

int ListMarkers()
{
    std::vector<SMarker> markers;
    DWORD cListed = 0, cDirectories = 0;
    bool bListed = CollectMarkers(&markers, &cListed, &cDirectories);
    for (const SMarker& stMarker : markers)
        SayLine(L"marker %s in %s", stMarker.name.c_str(), stMarker.directory.c_str());
    SayLine(L"%lu markers in %lu of %lu object directories, read one entry at a time",
            static_cast<DWORD>(markers.size()), cListed, cDirectories);
    return bListed ? AGENT_SIM_EXIT_OK : AGENT_SIM_EXIT_FAILED;
}
