// Plays the process token's answer to TokenIsAppContainer while it lives, through an import
// hook of GetTokenInformation (of this program or of one module it loaded, such as the
// built DLL); every other class of information is the system's own.
#pragma once

#include "support/ImportHook.h"

#include <windows.h>

#include <memory>

namespace zedtest {

enum AppContainerAnswer {
    APP_CONTAINER_YES,      // the token says it is one
    APP_CONTAINER_NO,       // the token says it is none
    APP_CONTAINER_REFUSED,  // the class is refused, as on systems before Windows 8
};

class CAppContainerToken {
public:
    // One at a time.
    CAppContainerToken(AppContainerAnswer nAnswer, HMODULE hModule = NULL);
    ~CAppContainerToken();
    CAppContainerToken(const CAppContainerToken&) = delete;
    CAppContainerToken& operator=(const CAppContainerToken&) = delete;

    bool Installed() const { return m_pHook->Installed(); }
    // How often the class was asked for.
    int Queries() const { return m_nQueries; }

private:
    static BOOL WINAPI Played(HANDLE hToken, TOKEN_INFORMATION_CLASS nClass, void* pBuffer, DWORD cbBuffer,
                              DWORD* pcbNeeded);

    AppContainerAnswer m_nAnswer;
    int m_nQueries = 0;
    std::unique_ptr<CImportHook> m_pHook;
};

}  // namespace zedtest
