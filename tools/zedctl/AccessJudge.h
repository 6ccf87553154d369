// The access-list judge of zedctl doctor: a security descriptor against what docs/admin.md's
// deployment asks of each place. Pure: the descriptor comes in (as read from a folder, or as
// SDDL text in the tests), findings go out. Wine keeps no access lists on files, so what
// Windows would decide is only seen here.
#pragma once

#include <windows.h>

#include "Doctor.h"

#include <string>
#include <vector>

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
