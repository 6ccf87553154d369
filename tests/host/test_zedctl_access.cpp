// zedctl doctor's access-list judge on descriptors written as SDDL: Wine keeps no access
// lists on files, so what Windows would decide for a standard user is tested here.
#include "AccessJudge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const wchar_t USER_SID[] = L"S-1-5-21-1-2-3-1001";

// What admin.md's deployment gives each place.
const wchar_t AGENT_ONLY[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)";
const wchar_t USER_WRITABLE[] = L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)(A;OICI;0x1301bf;;;AU)";

struct Case {
    const char* pszLabel;
    const wchar_t* pszSddl;
    AccessPlace ePlace;
    const wchar_t* pszUserSid;
    DoctorLevel eWorst;
    const wchar_t* pszReason;  // a part of the worst finding's reason
};

TEST(ZedctlAccessJudge, EachListGetsTheVerdictOfTheDeployment)
{
    const Case cases[] = {
        {"deployment's deruz", AGENT_ONLY, ACCESS_AGENT_ONLY, USER_SID, DOCTOR_OK, L""},
        {"deployment's drmtmp", USER_WRITABLE, ACCESS_USER_WRITABLE, USER_SID, DOCTOR_OK, L"no low label"},
        {"drmtmp with the low label", L"O:BAD:(A;OICI;0x1301bf;;;AU)S:(ML;OICI;NW;;;LW)", ACCESS_USER_WRITABLE,
         USER_SID, DOCTOR_OK, L"carries the low label"},
        {"Users may write", L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;BU)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL,
         L"Users may write, append, delete itself"},
        {"Authenticated Users may append", L"O:BAD:(A;;0x1200ad;;;AU)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL,
         L"Authenticated Users may append itself"},
        {"Everyone may change the list", L"O:BAD:(A;;0x1200a9;;;WD)(A;;WD;;;WD)", ACCESS_AGENT_ONLY, USER_SID,
         DOCTOR_FAIL, L"Everyone may change the access list"},
        {"INTERACTIVE may take ownership", L"O:BAD:(A;;WO;;;IU)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL,
         L"INTERACTIVE may take ownership"},
        {"generic write for users", L"O:BAD:(A;OICI;GW;;;BU)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL,
         L"Users may write, append"},
        {"delete through the folder", L"O:BAD:(A;;0x1200e9;;;AU)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL,
         L"may delete itself"},
        {"write only on the files in it", L"O:BAD:(A;;0x1200a9;;;AU)(A;OIIO;FW;;;AU)", ACCESS_AGENT_ONLY, USER_SID,
         DOCTOR_FAIL, L"on the files in it"},
        {"this user may write", L"O:BAD:(A;;FA;;;S-1-5-21-1-2-3-1001)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL,
         L"this user (S-1-5-21-1-2-3-1001) may"},
        {"an administrator's own grant", L"O:BAD:(A;;FA;;;S-1-5-21-1-2-3-1001)", ACCESS_AGENT_ONLY, L"", DOCTOR_OK,
         L""},
        {"owned by this user", L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL,
         L"owned by this user"},
        {"owned by Users", L"O:BUD:(A;;FA;;;SY)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL, L"owned by Users"},
        {"a denial before the grant", L"O:BAD:(D;;0xd0046;;;BU)(A;;FA;;;AU)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_OK,
         L""},
        {"a denial after the grant", L"O:BAD:(A;;FA;;;AU)(D;;0xd0046;;;BU)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL,
         L"Authenticated Users may write"},
        {"a grant to another user only", L"O:BAD:(A;;FA;;;S-1-5-21-1-2-3-1002)", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_OK,
         L""},
        {"the low label on policy", L"O:BAD:(A;;0x1200a9;;;AU)S:(ML;OICI;NW;;;LW)", ACCESS_AGENT_ONLY, USER_SID,
         DOCTOR_FAIL, L"low integrity label"},
        {"drmtmp that users only read", AGENT_ONLY, ACCESS_USER_WRITABLE, USER_SID, DOCTOR_FAIL,
         L"users cannot create files"},
        {"drmtmp where users create but cannot write others' files", L"O:BAD:(A;;0x1301bf;;;AU)", ACCESS_USER_WRITABLE,
         USER_SID, DOCTOR_FAIL, L"users cannot create files"},
        {"drmtmp that only this user may write", L"O:BAD:(A;OICI;0x1301bf;;;S-1-5-21-1-2-3-1001)", ACCESS_USER_WRITABLE,
         USER_SID, DOCTOR_FAIL, L"users cannot create files"},
        {"drmtmp denied to Users", L"O:BAD:(D;OICI;FW;;;BU)(A;OICI;0x1301bf;;;AU)", ACCESS_USER_WRITABLE, USER_SID,
         DOCTOR_FAIL, L"users cannot create files"},
        {"Wine's list of a folder", L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)", ACCESS_AGENT_ONLY,
         L"", DOCTOR_OK, L""},
        {"text that is no SDDL", L"not SDDL", ACCESS_AGENT_ONLY, USER_SID, DOCTOR_FAIL, L"cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        std::vector<SAccessFinding> findings = JudgeAccessSddl(c.pszSddl, c.ePlace, c.pszUserSid);
        const SAccessFinding* pWorst = NULL;
        for (const SAccessFinding& stFinding : findings) {
            if (pWorst == NULL || stFinding.eLevel > pWorst->eLevel) pWorst = &stFinding;
        }
        DoctorLevel eWorst = pWorst ? pWorst->eLevel : DOCTOR_OK;
        EXPECT_EQ(c.eWorst, eWorst) << (pWorst ? std::string(pWorst->reason.begin(), pWorst->reason.end()) : "");
        if (c.pszReason[0] != L'\0') {
            ASSERT_NE(nullptr, pWorst);
            EXPECT_NE(std::wstring::npos, pWorst->reason.find(c.pszReason))
                << std::string(pWorst->reason.begin(), pWorst->reason.end());
        }
    }
}

// A present, null list lets everyone do everything. Built by hand: Wine's SDDL reader does
// not give NO_ACCESS_CONTROL as a null list.
TEST(ZedctlAccessJudge, ANullListLetsEveryUserWrite)
{
    SECURITY_DESCRIPTOR stDescriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&stDescriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&stDescriptor, TRUE, NULL, FALSE));
    std::vector<SAccessFinding> agentOnly = JudgeAccess(&stDescriptor, ACCESS_AGENT_ONLY, USER_SID);
    ASSERT_EQ(1u, agentOnly.size());
    EXPECT_EQ(DOCTOR_FAIL, agentOnly[0].eLevel);
    EXPECT_NE(std::wstring::npos, agentOnly[0].reason.find(L"no access list"));
    for (const SAccessFinding& stFinding : JudgeAccess(&stDescriptor, ACCESS_USER_WRITABLE, USER_SID))
        EXPECT_EQ(DOCTOR_OK, stFinding.eLevel);
}

}  // namespace
