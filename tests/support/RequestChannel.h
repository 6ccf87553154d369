// The encryption request channel from the tests' side: the agent's program files, what
// the stand-in says about the requests it took, how it encrypts, and the request area as
// anyone who opens it by name sees it.
#pragma once

#include "agent/EncAreaView.h"

#include <windows.h>

#include <string>
#include <vector>

namespace zedtest {

// Placeholders of the agent's three program files in the DE-RUZ directory.
void InstallAgentFiles();
std::wstring AgentFilePath(const wchar_t* pszName);

// One "took slot" line of the stand-in: the slot's fields as it read them.
struct TakenRequest {
    DWORD dwSlot = 0;
    std::string target;
    std::string host;
    DWORD dwStatus = 0;
    std::string extra;
    std::string reply;
};
std::vector<TakenRequest> TakenRequests(const std::string& output);

// The bytes the stand-in makes of a file's bytes.
std::string StandInEncrypted(const std::string& original);

// A view of the whole request area, opened by its name.
class CRequestArea {
public:
    // False when the area does not exist or cannot be mapped.
    bool Open();
    BYTE* Get() const { return static_cast<BYTE*>(m_clsView.Get()); }
    // Both read under the request mutex, when it exists.
    DWORD SlotState(DWORD dwSlot) const;
    std::string Snapshot() const;  // every byte of it

private:
    CEncAreaView m_clsView;
};

}  // namespace zedtest
