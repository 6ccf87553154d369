// A platform without long-path support in the ordinary path form, as Windows is by default:
// while an object of this class lives, this program's imports of GetFileAttributesW,
// SetFileAttributesW, CreateFileW and CopyFileW fail for every ordinary path of MAX_PATH
// characters or more (ERROR_FILENAME_EXCED_RANGE), which Wine does not do on its own. The
// "\\?\" form passes. The core, linked into the program, calls the system through those
// imports.
#pragma once

#include "support/ImportHook.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace zedtest {

// Whether Windows without long-path support refuses the path in its ordinary form.
bool FailsWithoutLongPathSupport(const wchar_t* pszPath);

class CNoLongPaths {
public:
    CNoLongPaths();
    ~CNoLongPaths();
    CNoLongPaths(const CNoLongPaths&) = delete;
    CNoLongPaths& operator=(const CNoLongPaths&) = delete;

    // False when one of the routines is not imported.
    bool Installed() const;

    struct SCopy {
        std::wstring source;
        std::wstring destination;
        bool bDone;
    };
    // Every CopyFileW call made while it lived, in order.
    const std::vector<SCopy>& Copies() const;

private:
    std::vector<std::unique_ptr<CImportHook>> m_hooks;
};

}  // namespace zedtest
