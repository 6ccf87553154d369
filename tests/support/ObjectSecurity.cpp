#include "support/ObjectSecurity.h"

#include "common/Handles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>

namespace zedtest {

namespace {

// Copies the SID out, because the one in the token information lies in the local buffer. Empty on
// failure.
std::vector<BYTE> ProcessUserSid()
{
    std::vector<BYTE> bytes;
    HANDLE hToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return bytes;
    CHandle clsToken(hToken);
    // Room for TOKEN_USER and the SID behind it, which has at most 68 bytes.
    BYTE buffer[256];
    DWORD cb = 0;
    if (!GetTokenInformation(hToken, TokenUser, buffer, sizeof(buffer), &cb)) return bytes;
    PSID pSid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    const BYTE* pb = static_cast<const BYTE*>(pSid);
    bytes.assign(pb, pb + GetLengthSid(pSid));
    return bytes;
}

// Gives "?" on failure, so that a message can still be printed.
std::string SidText(const void* pSid)
{
    wchar_t* psz = NULL;
    if (!ConvertSidToStringSidW(const_cast<PSID>(pSid), &psz)) return "?";
    std::string text = Narrow(psz);
    LocalFree(psz);
    return text;
}

}  // namespace

// The system allocates the converted SID, so it is copied and then released with LocalFree. Empty
// when the text is no valid SID.
std::vector<BYTE> SidOf(const wchar_t* pszSid)
{
    PSID pSid = NULL;
    std::vector<BYTE> bytes;
    if (!ConvertStringSidToSidW(pszSid, &pSid)) return bytes;
    const BYTE* pb = static_cast<const BYTE*>(pSid);
    bytes.assign(pb, pb + GetLengthSid(pSid));
    LocalFree(pSid);
    return bytes;
}

void ExpectOnlyTheEventGrants(HANDLE hObject)
{
    PACL pDacl = NULL;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetSecurityInfo(hObject, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                                                 NULL, NULL, &pDacl, NULL, &pDescriptor));
    LocalBlock clsDescriptor(pDescriptor);
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pPresentDacl = NULL;
    ASSERT_TRUE(GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pPresentDacl, &bDefaulted));
    ASSERT_TRUE(bPresent);
    ASSERT_NE(nullptr, pDacl) << "a null DACL lets everyone in";

    std::vector<std::vector<BYTE>> expected = {SidOf(L"S-1-5-18"), SidOf(L"S-1-5-32-544"), ProcessUserSid()};
    for (const std::vector<BYTE>& sid : expected) ASSERT_FALSE(sid.empty());
    // Any app-container process of the user could answer for the agent through such a grant.
    const std::vector<BYTE> allAppPackages = SidOf(L"S-1-15-2-1");
    ASSERT_FALSE(allAppPackages.empty());

    ASSERT_EQ(expected.size(), static_cast<size_t>(pDacl->AceCount));
    std::vector<std::vector<BYTE>> granted;
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        void* pAce = NULL;
        ASSERT_TRUE(GetAce(pDacl, i, &pAce));
        const ACE_HEADER* pHeader = static_cast<const ACE_HEADER*>(pAce);
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, pHeader->AceType) << i;
        EXPECT_EQ(0, pHeader->AceFlags) << i;
        const ACCESS_ALLOWED_ACE* pAllowed = static_cast<const ACCESS_ALLOWED_ACE*>(pAce);
        PSID pSid = const_cast<DWORD*>(&pAllowed->SidStart);
        // Windows stores generic rights mapped to the event's own; Wine keeps them as given.
        EXPECT_TRUE(pAllowed->Mask == GENERIC_ALL || pAllowed->Mask == EVENT_ALL_ACCESS)
            << SidText(pSid) << " gets " << std::hex << pAllowed->Mask;
        const BYTE* pb = static_cast<const BYTE*>(pSid);
        granted.emplace_back(pb, pb + GetLengthSid(pSid));
        EXPECT_NE(allAppPackages, granted.back()) << "ALL APPLICATION PACKAGES is granted";
    }
    for (const std::vector<BYTE>& sid : expected) {
        EXPECT_EQ(1, std::count(granted.begin(), granted.end(), sid)) << SidText(sid.data());
    }
}

// A failure before the entries are read leaves both outputs untouched; a failing GetAce leaves the
// entries up to that point.
bool ReadDacl(HANDLE hObject, std::vector<SAceEntry>* pEntries, bool* pbProtected)
{
    PACL pDacl = NULL;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    if (GetSecurityInfo(hObject, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &pDacl, NULL, &pDescriptor) !=
        ERROR_SUCCESS)
        return false;
    LocalBlock clsDescriptor(pDescriptor);
    SECURITY_DESCRIPTOR_CONTROL wControl = 0;
    DWORD dwRevision = 0;
    // A null list has no entries to report, so it counts as a failure. An empty list succeeds with
    // no entries.
    if (pDacl == NULL || !GetSecurityDescriptorControl(pDescriptor, &wControl, &dwRevision)) return false;
    *pbProtected = (wControl & SE_DACL_PROTECTED) != 0;
    pEntries->clear();
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        void* pAce = NULL;
        if (!GetAce(pDacl, i, &pAce)) return false;
        // Allowing and denying entries share this layout of header, mask and SID, so one cast
        // serves both and the type tells them apart.
        const ACCESS_ALLOWED_ACE* pEntry = static_cast<const ACCESS_ALLOWED_ACE*>(pAce);
        pEntries->push_back(
            {pEntry->Header.AceType, pEntry->Header.AceFlags, pEntry->Mask, SidText(&pEntry->SidStart)});
    }
    return true;
}

// The label is kept in the system list, but asking for LABEL_SECURITY_INFORMATION needs no
// privilege to read it.
bool HasLowLabel(HANDLE hObject)
{
    PACL pSacl = NULL;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    if (GetSecurityInfo(hObject, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, NULL, NULL, NULL, &pSacl,
                        &pDescriptor) != ERROR_SUCCESS)
        return false;
    LocalBlock clsDescriptor(pDescriptor);
    // The SID of the low integrity level.
    std::vector<BYTE> lowSid = SidOf(L"S-1-16-4096");
    // An object without a label may give a null list; the loop is then skipped and the answer is
    // false.
    for (DWORD i = 0; pSacl != NULL && i < pSacl->AceCount; ++i) {
        void* pAce = NULL;
        if (!GetAce(pSacl, i, &pAce)) break;
        const SYSTEM_MANDATORY_LABEL_ACE* pLabel = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(pAce);
        if (pLabel->Header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
        const BYTE* pb = reinterpret_cast<const BYTE*>(&pLabel->SidStart);
        // The mask must match exactly: a label that also forbids reading up does not count.
        if (pLabel->Mask == SYSTEM_MANDATORY_LABEL_NO_WRITE_UP &&
            std::vector<BYTE>(pb, pb + GetLengthSid(const_cast<DWORD*>(&pLabel->SidStart))) == lowSid)
            return true;
    }
    return false;
}

}  // namespace zedtest
