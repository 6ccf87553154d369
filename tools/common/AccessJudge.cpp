#include "AccessJudge.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

// The groups every standard user is in, whatever session it logs on to.
struct SUserGroup {
    const wchar_t* pszSid;
    const wchar_t* pszName;
} const g_staUserGroups[] = {
    {L"S-1-1-0", L"Everyone"},
    {L"S-1-5-11", L"Authenticated Users"},
    {L"S-1-5-32-545", L"Users"},
    {L"S-1-5-4", L"INTERACTIVE"},
};

const wchar_t LOW_LABEL_SID[] = L"S-1-16-4096";

// What lets a user plant or swap a file: write, append, delete, change the list, take ownership.
const DWORD PLANTING_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
// What the library needs as the user: create a file in the folder, and write one that another user created.
const DWORD FOLDER_CREATE_RIGHTS = FILE_ADD_FILE;
const DWORD FILE_WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA;

std::wstring SidText(PSID pSid)
{
    LPWSTR psz = NULL;
    if (pSid == NULL || !ConvertSidToStringSidW(pSid, &psz)) return std::wstring();
    std::wstring text = psz;
    LocalFree(psz);
    return text;
}

// The name of a user's SID among the trustees, or empty when the SID is none of them.
std::wstring TrusteeName(const std::wstring& sid, const std::wstring& userSid)
{
    for (const SUserGroup& stGroup : g_staUserGroups) {
        if (sid == stGroup.pszSid) return stGroup.pszName;
    }
    if (!userSid.empty() && sid == userSid) return L"this user (" + userSid + L")";
    return std::wstring();
}

std::wstring RightsText(DWORD dwRights)
{
    struct SRight {
        DWORD dwMask;
        const wchar_t* pszName;
    } const staRights[] = {
        {FILE_WRITE_DATA, L"write"},
        {FILE_APPEND_DATA, L"append"},
        {FILE_DELETE_CHILD | DELETE, L"delete"},
        {WRITE_DAC, L"change the access list"},
        {WRITE_OWNER, L"take ownership"},
    };
    std::wstring text;
    for (const SRight& stRight : staRights) {
        if (!(dwRights & stRight.dwMask)) continue;
        if (!text.empty()) text += L", ";
        text += stRight.pszName;
    }
    return text;
}

// The rights that a user in all of the given trustees gets, as Windows' access check adds
// them up in the list's order: a denied right stays denied, whatever a later entry grants.
// bFiles: for a file created in the folder (entries that files inherit) instead of the folder.
DWORD EffectiveRights(PACL pDacl, bool bFiles, const std::wstring& userSid, std::wstring* pGrantedBy)
{
    GENERIC_MAPPING stMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD dwGranted = 0, dwDenied = 0;
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        ACE_HEADER* pHeader = NULL;
        if (!GetAce(pDacl, i, reinterpret_cast<void**>(&pHeader))) break;
        if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE && pHeader->AceType != ACCESS_DENIED_ACE_TYPE) continue;
        bool bInheritOnly = (pHeader->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (bFiles ? !(pHeader->AceFlags & OBJECT_INHERIT_ACE) : bInheritOnly) continue;
        // Both ACE types share the layout of ACCESS_ALLOWED_ACE.
        ACCESS_ALLOWED_ACE* pAce = reinterpret_cast<ACCESS_ALLOWED_ACE*>(pHeader);
        std::wstring name = TrusteeName(SidText(&pAce->SidStart), userSid);
        if (name.empty()) continue;
        DWORD dwMask = pAce->Mask;
        MapGenericMask(&dwMask, &stMapping);
        if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE) {
            dwDenied |= dwMask & ~dwGranted;
        } else {
            DWORD dwNew = dwMask & ~dwDenied & ~dwGranted;
            if (dwNew & (PLANTING_RIGHTS | FOLDER_CREATE_RIGHTS)) {
                if (pGrantedBy->find(name) == std::wstring::npos) {
                    if (!pGrantedBy->empty()) *pGrantedBy += L", ";
                    *pGrantedBy += name;
                }
            }
            dwGranted |= dwNew;
        }
    }
    return dwGranted;
}

bool HasLowLabel(PSECURITY_DESCRIPTOR pDescriptor)
{
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pSacl = NULL;
    if (!GetSecurityDescriptorSacl(pDescriptor, &bPresent, &pSacl, &bDefaulted) || !bPresent || pSacl == NULL)
        return false;
    for (DWORD i = 0; i < pSacl->AceCount; ++i) {
        ACE_HEADER* pHeader = NULL;
        if (!GetAce(pSacl, i, reinterpret_cast<void**>(&pHeader))) break;
        if (pHeader->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
        SYSTEM_MANDATORY_LABEL_ACE* pAce = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(pHeader);
        if (SidText(&pAce->SidStart) == LOW_LABEL_SID) return true;
    }
    return false;
}

}  // namespace

std::vector<SAccessFinding> JudgeAccess(PSECURITY_DESCRIPTOR pDescriptor, AccessPlace ePlace,
                                        const std::wstring& userSid)
{
    std::vector<SAccessFinding> findings;
    bool bAgentOnly = ePlace == ACCESS_AGENT_ONLY;

    PSID pOwner = NULL;
    BOOL bDefaulted = FALSE;
    if (GetSecurityDescriptorOwner(pDescriptor, &pOwner, &bDefaulted) && pOwner != NULL) {
        // The owner may always change the list, whatever the list says.
        std::wstring owner = TrusteeName(SidText(pOwner), userSid);
        if (bAgentOnly && !owner.empty())
            findings.push_back({DOCTOR_FAIL, L"owned by " + owner + L", who may change its access list at any time"});
    }

    BOOL bPresent = FALSE;
    PACL pDacl = NULL;
    if (!GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted) || !bPresent || pDacl == NULL) {
        // No list at all: everyone may do everything.
        if (bAgentOnly) findings.push_back({DOCTOR_FAIL, L"has no access list: every user may write and delete here"});
    } else if (bAgentOnly) {
        const struct {
            bool bFiles;
            const wchar_t* pszWhat;
        } staScopes[] = {{false, L"itself"}, {true, L"on the files in it"}};
        for (const auto& stScope : staScopes) {
            std::wstring grantedBy;
            DWORD dwRights = EffectiveRights(pDacl, stScope.bFiles, userSid, &grantedBy) & PLANTING_RIGHTS;
            if (dwRights == 0) continue;
            findings.push_back({DOCTOR_FAIL, grantedBy + L" may " + RightsText(dwRights) + L" " + stScope.pszWhat +
                                                 L": a user can plant what every host loads or reads"});
        }
    } else {
        // Every user, not only this one: the groups alone must grant it.
        std::wstring grantedBy;
        DWORD dwFolder = EffectiveRights(pDacl, false, std::wstring(), &grantedBy);
        DWORD dwFiles = EffectiveRights(pDacl, true, std::wstring(), &grantedBy);
        if ((dwFolder & FOLDER_CREATE_RIGHTS) != FOLDER_CREATE_RIGHTS ||
            (dwFiles & FILE_WRITE_RIGHTS) != FILE_WRITE_RIGHTS) {
            findings.push_back({DOCTOR_FAIL, L"users cannot create files here and write the files of other users"});
        }
    }

    bool bLow = HasLowLabel(pDescriptor);
    if (bAgentOnly && bLow) {
        findings.push_back(
            {DOCTOR_FAIL, L"carries the low integrity label, which only \"dump\" and \"drmtmp\" may carry"});
    } else if (!bAgentOnly) {
        findings.push_back({DOCTOR_OK, bLow ? L"carries the low label: low-integrity hosts may write here"
                                            : L"no low label: hosts of low integrity cannot write here (label it only "
                                              L"when they are to be served)"});
    }
    return findings;
}

std::vector<SAccessFinding> JudgeAccessSddl(const std::wstring& sddl, AccessPlace ePlace, const std::wstring& userSid)
{
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &pDescriptor, NULL))
        return {{DOCTOR_FAIL, L"the access list cannot be read"}};
    std::vector<SAccessFinding> findings = JudgeAccess(pDescriptor, ePlace, userSid);
    LocalFree(pDescriptor);
    return findings;
}

std::wstring CurrentUserSidUnlessAdmin()
{
    BYTE byaAdmins[SECURITY_MAX_SID_SIZE];
    DWORD cbAdmins = sizeof(byaAdmins);
    BOOL bAdmin = FALSE;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, byaAdmins, &cbAdmins) &&
        CheckTokenMembership(NULL, byaAdmins, &bAdmin) && bAdmin)
        return std::wstring();
    HANDLE hToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return std::wstring();
    BYTE byaUser[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD cb = 0;
    std::wstring sid;
    LPWSTR pszSid = NULL;
    if (GetTokenInformation(hToken, TokenUser, byaUser, sizeof(byaUser), &cb) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(byaUser)->User.Sid, &pszSid)) {
        sid = pszSid;
        LocalFree(pszSid);
    }
    CloseHandle(hToken);
    return sid;
}

bool JudgePlace(const std::wstring& path, AccessPlace ePlace, const std::wstring& userSid,
                std::vector<SAccessFinding>* pFindings, std::wstring* pSddl, DWORD* pdwError)
{
    SECURITY_INFORMATION siWanted = DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    DWORD dwError = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, siWanted, NULL, NULL, NULL, NULL, &pDescriptor);
    if (dwError != ERROR_SUCCESS) {
        // Systems before Vista know no label.
        siWanted &= ~LABEL_SECURITY_INFORMATION;
        dwError = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, siWanted, NULL, NULL, NULL, NULL, &pDescriptor);
    }
    if (dwError != ERROR_SUCCESS) {
        *pdwError = dwError;
        return false;
    }
    *pFindings = JudgeAccess(pDescriptor, ePlace, userSid);
    LPWSTR pszSddl = NULL;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(pDescriptor, SDDL_REVISION_1, siWanted, &pszSddl, NULL)) {
        *pSddl = pszSddl;
        LocalFree(pszSddl);
    }
    LocalFree(pDescriptor);
    return true;
}
