#include "support/AppContainerToken.h"

namespace zedtest {

namespace {

CAppContainerToken* g_pActive = NULL;
CImportHook* g_pActiveHook = NULL;

}  // namespace

CAppContainerToken::CAppContainerToken(AppContainerAnswer nAnswer, HMODULE hModule) : m_nAnswer(nAnswer)
{
    void* pfnPlayed = reinterpret_cast<void*>(Played);
    m_pHook.reset(hModule == NULL ? new CImportHook("GetTokenInformation", pfnPlayed)
                                  : new CImportHook(hModule, "GetTokenInformation", pfnPlayed));
    g_pActive = this;
    g_pActiveHook = m_pHook.get();
}

CAppContainerToken::~CAppContainerToken()
{
    m_pHook.reset();
    g_pActive = NULL;
    g_pActiveHook = NULL;
}

BOOL WINAPI CAppContainerToken::Played(HANDLE hToken, TOKEN_INFORMATION_CLASS nClass, void* pBuffer, DWORD cbBuffer,
                                       DWORD* pcbNeeded)
{
    typedef BOOL(WINAPI * PFN_GET_TOKEN_INFORMATION)(HANDLE, TOKEN_INFORMATION_CLASS, void*, DWORD, DWORD*);
    if (nClass != TokenIsAppContainer)
        return g_pActiveHook->Original<PFN_GET_TOKEN_INFORMATION>()(hToken, nClass, pBuffer, cbBuffer, pcbNeeded);
    ++g_pActive->m_nQueries;
    if (g_pActive->m_nAnswer == APP_CONTAINER_REFUSED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pcbNeeded != NULL) *pcbNeeded = sizeof(DWORD);
    if (pBuffer == NULL || cbBuffer < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *static_cast<DWORD*>(pBuffer) = g_pActive->m_nAnswer == APP_CONTAINER_YES ? 1 : 0;
    return TRUE;
}

}  // namespace zedtest
