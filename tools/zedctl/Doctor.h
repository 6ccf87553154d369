// zedctl doctor: the machine as a host process of this width sees it, as a list of
// findings. Each check adds its findings to one CDoctorReport; cmd_doctor.cpp runs them in
// order and prints the report.
#pragma once

#include <windows.h>

#include "AccessJudge.h"

#include <string>
#include <vector>

struct SDoctorFinding {
    DoctorLevel eLevel;
    std::wstring id;      // stable: "dump.write", "agent.file:agtmain.exe", ...
    std::wstring reason;  // one line: what was found
    std::wstring action;  // one line: what to do; empty for most OK findings
};

class CDoctorReport {
public:
    void Add(DoctorLevel eLevel, const std::wstring& id, const std::wstring& reason, const std::wstring& action = L"")
    {
        m_findings.push_back({eLevel, id, reason, action});
    }
    const std::vector<SDoctorFinding>& Findings() const { return m_findings; }

private:
    std::vector<SDoctorFinding> m_findings;
};

// The access list of one place, judged as docs/admin.md's deployment asks (AccessJudge.h):
// bAgentOnly for the agent's folders and files, else a folder that every user writes. fix is
// the icacls line that puts the list right.
void CheckAccess(const std::wstring& path, bool bAgentOnly, const std::wstring& id, const std::wstring& fix,
                 CDoctorReport* pclsReport);

// The checks, in the order they are run.
void CheckDeRuzFolders(const std::wstring& deRuzDir, CDoctorReport* pclsReport);
void CheckAgent(const std::wstring& deRuzDir, CDoctorReport* pclsReport);
// The request mutex taken and given back at once, and the slots of the request area.
// False when the mutex stays held, so that a test request would only wait.
bool CheckRequestChannel(CDoctorReport* pclsReport);
// A small file of the user's temporary folder sent through zmrIFF02 and checked with
// zmrIFF01. False when the tool gave up waiting: the library's call still runs then, and
// the process must end without unloading it.
bool CheckTestRequest(CDoctorReport* pclsReport);
void CheckCompanions(const std::wstring& deRuzDir, CDoctorReport* pclsReport);
void CheckPolicy(CDoctorReport* pclsReport);
void CheckLog(const std::wstring& deRuzDir, CDoctorReport* pclsReport);
void CheckVirtualization(CDoctorReport* pclsReport);
void CheckSystem(CDoctorReport* pclsReport);
