#include "agent/EventSecurity.h"

#include "common/Handles.h"

#include <string.h>

namespace {

// A SID of any length, DWORD-aligned as the security routines want it.
union USidBuffer {
    SID stSid;
    BYTE abBytes[SECURITY_MAX_SID_SIZE];
};

// GetTokenInformation writes the TOKEN_USER and, behind it, the SID that its pointer refers to, so
// the block needs room for both.
union UTokenUserBuffer {
    TOKEN_USER stUser;
    BYTE abBytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

struct SWellKnownSid {
    SID_IDENTIFIER_AUTHORITY stAuthority;
    BYTE nSubAuthorityCount;
    DWORD dwaSubAuthority[2];
};

const SWellKnownSid g_stLocalSystemSid = {SECURITY_NT_AUTHORITY, 1, {SECURITY_LOCAL_SYSTEM_RID, 0}};  // S-1-5-18
const SWellKnownSid g_stAdministratorsSid = {
    SECURITY_NT_AUTHORITY, 2, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};  // S-1-5-32-544

BOOL MakeWellKnownSid(const SWellKnownSid& stWellKnown, USidBuffer* pSid)
{
    SID_IDENTIFIER_AUTHORITY stAuthority = stWellKnown.stAuthority;
    if (!InitializeSid(&pSid->stSid, &stAuthority, stWellKnown.nSubAuthorityCount)) return FALSE;
    for (BYTE i = 0; i < stWellKnown.nSubAuthorityCount; ++i) {
        *GetSidSubAuthority(&pSid->stSid, i) = stWellKnown.dwaSubAuthority[i];
    }
    return TRUE;
}

// One class of information of the process's own token; on failure the thread's last error
// is that of the failed call.
BOOL ReadProcessToken(TOKEN_INFORMATION_CLASS nClass, void* pBuffer, DWORD cbBuffer)
{
    HANDLE hToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return FALSE;
    CHandle clsToken(hToken);
    DWORD cbNeeded = 0;
    BOOL bRead = GetTokenInformation(hToken, nClass, pBuffer, cbBuffer, &cbNeeded);
    DWORD dwError = GetLastError();
    clsToken.Close();
    SetLastError(dwError);
    return bRead;
}

// The user of the process's own token, so that the process keeps access to what it creates
// also when it runs as a user outside the other grants.
BOOL ReadProcessUser(UTokenUserBuffer* pUser)
{
    return ReadProcessToken(TokenUser, pUser->abBytes, sizeof(pUser->abBytes));
}

CEventSecurity g_clsProcessEventSecurity;

}  // namespace

CEventSecurity& ProcessEventSecurity()
{
    return g_clsProcessEventSecurity;
}

CEventSecurity::CEventSecurity() : m_bBuilt(FALSE)
{
    memset(&m_stDescriptor, 0, sizeof(m_stDescriptor));
    memset(m_abAcl, 0, sizeof(m_abAcl));
    m_stAttributes.nLength = sizeof(m_stAttributes);
    // The attributes point into this same object, so a copied object would still refer to the
    // first one's descriptor.
    m_stAttributes.lpSecurityDescriptor = &m_stDescriptor;
    m_stAttributes.bInheritHandle = FALSE;
}

EventSecurityResult CEventSecurity::Build()
{
    if (m_bBuilt) return EVSEC_OK;
    if (!InitializeSecurityDescriptor(&m_stDescriptor, SECURITY_DESCRIPTOR_REVISION)) return EVSEC_DESCRIPTOR_FAILED;
    // The descriptor keeps a pointer to the ACL, not a copy, which is why the ACL is a member and
    // not a local.
    if (!BuildDacl() || !SetSecurityDescriptorDacl(&m_stDescriptor, TRUE, &m_stAcl, FALSE)) return EVSEC_DACL_FAILED;
    // Set only after every step succeeded. A retry starts from InitializeAcl, so entries of a
    // failed attempt are not doubled.
    m_bBuilt = TRUE;
    return EVSEC_OK;
}

BOOL CEventSecurity::BuildDacl()
{
    USidBuffer stSystem, stAdministrators;
    UTokenUserBuffer stUser;
    if (!MakeWellKnownSid(g_stLocalSystemSid, &stSystem) ||
        !MakeWellKnownSid(g_stAdministratorsSid, &stAdministrators) || !ReadProcessUser(&stUser)) {
        return FALSE;
    }

    // No grant to application packages: any app-container process of the user could then
    // answer for the agent, and no app-container host is served anyway.
    const PSID paGranted[GRANT_COUNT] = {&stSystem.stSid, &stAdministrators.stSid, stUser.stUser.User.Sid};
    if (!InitializeAcl(&m_stAcl, sizeof(m_abAcl), ACL_REVISION)) return FALSE;
    for (PSID pSid : paGranted) {
        if (!AddAccessAllowedAce(&m_stAcl, ACL_REVISION, GENERIC_ALL, pSid)) return FALSE;
    }
    return TRUE;
}

BOOL IsAppContainerProcess()
{
    // Systems before Windows 8 refuse the class: they have no app containers.
    DWORD dwIsAppContainer = 0;
    return ReadProcessToken(TokenIsAppContainer, &dwIsAppContainer, sizeof(dwIsAppContainer)) && dwIsAppContainer != 0;
}
