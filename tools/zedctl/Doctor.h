// zedctl doctor: the machine as a host process of this width sees it, as a list of
// findings. Each check adds its findings to one CDoctorReport; cmd_doctor.cpp runs them in
// order and prints the report.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum DoctorLevel { DOCTOR_OK = 0, DOCTOR_WARN = 1, DOCTOR_FAIL = 2 };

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

// The checks, in the order they are run.
void CheckDeRuzFolders(const std::wstring& deRuzDir, CDoctorReport* pclsReport);
void CheckAgent(const std::wstring& deRuzDir, CDoctorReport* pclsReport);
void CheckCompanions(const std::wstring& deRuzDir, CDoctorReport* pclsReport);
void CheckPolicy(CDoctorReport* pclsReport);
void CheckLog(const std::wstring& deRuzDir, CDoctorReport* pclsReport);
void CheckVirtualization(CDoctorReport* pclsReport);
void CheckSystem(CDoctorReport* pclsReport);
