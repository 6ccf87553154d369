// Windows' answers for drive letters of the user's logon session, played through import
// hooks of the library (linked into the program, or the built DLL): a SUBST drive, whose
// target QueryDosDeviceW gives as "\??\C:\folder", and a mapped network drive, which
// GetDriveTypeW calls remote and WNetGetUniversalNameW (of mpr.dll, which the library looks
// up at run time) names by its share. Under Wine neither exists; a CWineDrive makes the
// letter reach the same files.
#pragma once

#include "support/ImportHook.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zedtest {

class CSessionDrives {
public:
    // The hooks of the program's own imports, or of hModule's.
    explicit CSessionDrives(HMODULE hModule = NULL);
    ~CSessionDrives();
    CSessionDrives(const CSessionDrives&) = delete;
    CSessionDrives& operator=(const CSessionDrives&) = delete;

    bool Installed() const;

    // letter: "\??\" + target, as subst letter: target makes it.
    void Subst(wchar_t chLetter, const std::wstring& target);
    // letter: a network drive of share ("\\server\share"); dwError, when not NO_ERROR, is
    // what WNetGetUniversalNameW answers for it instead.
    void Map(wchar_t chLetter, const std::wstring& share, DWORD dwError = NO_ERROR);
    // mpr.dll without WNetGetUniversalNameW.
    void HideUniversalName() { m_bNoUniversalName = true; }

    // The paths WNetGetUniversalNameW was asked about.
    const std::vector<std::wstring>& UniversalNameQueries() const { return m_queries; }

private:
    friend struct SSessionDriveCalls;
    std::vector<std::unique_ptr<CImportHook>> m_hooks;
    std::map<wchar_t, std::wstring> m_substs;
    struct SMapped {
        std::wstring share;
        DWORD dwError;
    };
    std::map<wchar_t, SMapped> m_mapped;
    bool m_bNoUniversalName = false;
    std::vector<std::wstring> m_queries;
};

}  // namespace zedtest
