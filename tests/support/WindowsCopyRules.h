// CopyFileW as Windows refuses it and Wine does not: while an object of this class lives,
// this program's imports of CopyFileW fail with ERROR_ACCESS_DENIED onto an existing
// destination that is read-only, hidden or system, without touching it.
#pragma once

#include "support/ImportHook.h"

namespace zedtest {

class CWindowsCopyRules {
public:
    CWindowsCopyRules();
    ~CWindowsCopyRules();
    CWindowsCopyRules(const CWindowsCopyRules&) = delete;
    CWindowsCopyRules& operator=(const CWindowsCopyRules&) = delete;

    bool Installed() const { return m_clsHook.Installed(); }
    // How many copies it refused.
    int Refused() const;

private:
    CImportHook m_clsHook;
};

}  // namespace zedtest
