// Another process that holds named events: eventholder.exe, started with the names and
// ended through its process handle.
#pragma once

#include "common/Handles.h"

#include <windows.h>

#include <string>
#include <vector>

namespace zedtest {

class CEventHolder {
public:
    CEventHolder() = default;
    ~CEventHolder();  // ends the process and waits for it
    CEventHolder(const CEventHolder&) = delete;
    CEventHolder& operator=(const CEventHolder&) = delete;

    // Starts it and waits until every event exists; false when it ends or they do not
    // appear within dwTimeoutMs.
    bool Start(const std::vector<std::wstring>& names, DWORD dwTimeoutMs = 30000);

private:
    CHandle m_hProcess;
};

}  // namespace zedtest
