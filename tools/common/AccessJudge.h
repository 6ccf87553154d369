// The access-list judge of zedctl doctor and of the verification kit: a security descriptor
// against what docs/admin.md's deployment asks of each place. Pure: the descriptor comes in
// (as read from a folder, or as SDDL text in the tests), findings go out. Wine keeps no
// access lists on files, so what Windows would decide is only seen here.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The levels of doctor's findings, which the judge's findings take too.
enum DoctorLevel { DOCTOR_OK = 0, DOCTOR_WARN = 1, DOCTOR_FAIL = 2 };

enum AccessPlace {
    ACCESS_AGENT_ONLY,     // "deruz", "policy", the agent's files, the companions: users read only
    ACCESS_USER_WRITABLE,  // "dump", "drmtmp": every user creates and rewrites files there
};

struct SAccessFinding {
    DoctorLevel eLevel;
    std::wstring reason;
};

// The findings for one descriptor: none of them when it is as deployment asks. userSid is
// the SID of the user doctor runs as, in string form, empty when that user is an
// administrator (who may write everything anyway).
std::vector<SAccessFinding> JudgeAccess(PSECURITY_DESCRIPTOR pDescriptor, AccessPlace ePlace,
                                        const std::wstring& userSid);

// The same for SDDL text; a text that does not convert gives one FAIL.
std::vector<SAccessFinding> JudgeAccessSddl(const std::wstring& sddl, AccessPlace ePlace, const std::wstring& userSid);

// The SID of the user this process runs as, in string form, as the judge takes it: empty when
// the token holds the Administrators group as enabled (an elevated one), who may write every
// folder anyway. A filtered token of UAC holds the group for deny only, so a standard run of
// an administrator is judged as a user.
std::wstring CurrentUserSidUnlessAdmin();

// Reads a folder's or file's owner, list and label (without the label where the system
// knows none) and judges them for userSid. *pSddl: the descriptor as read. False with
// *pdwError when it cannot be read; reading needs only READ_CONTROL, which users have on the
// DE-RUZ folders.
bool JudgePlace(const std::wstring& path, AccessPlace ePlace, const std::wstring& userSid,
                std::vector<SAccessFinding>* pFindings, std::wstring* pSddl, DWORD* pdwError);
