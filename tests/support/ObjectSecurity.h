// The security of kernel objects that the library creates for the agent, read back as the
// platform stores it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace zedtest {

struct SLocalFree {
    void operator()(void* p) const { LocalFree(p); }
};
// A block the system allocated with LocalAlloc.
typedef std::unique_ptr<void, SLocalFree> LocalBlock;

// The bytes of a SID given in its string form; empty when the text is not one.
std::vector<BYTE> SidOf(const wchar_t* pszSid);

// Checks, with gtest assertions, that the object's DACL grants full access to LocalSystem,
// the Administrators group and the process's user, each once, and to nobody else: above
// all not to ALL APPLICATION PACKAGES (S-1-15-2-1); a null DACL fails. The handle needs
// READ_CONTROL.
void ExpectOnlyTheEventGrants(HANDLE hObject);

// One entry of an access list, its SID in string form.
struct SAceEntry {
    BYTE bType;
    BYTE bFlags;
    DWORD dwMask;
    std::string sid;
};
// The object's DACL as GetSecurityInfo reads it back, and whether it is protected from
// inheritance; false when it cannot be read or is null. The handle needs READ_CONTROL.
bool ReadDacl(HANDLE hObject, std::vector<SAceEntry>* pEntries, bool* pbProtected);

// Whether the object's SACL holds the low mandatory label (S-1-16-4096, no write-up), as
// GetSecurityInfo reads it back. The handle needs READ_CONTROL.
bool HasLowLabel(HANDLE hObject);

}  // namespace zedtest
