// zedctl doctor: checks the machine from the point of view of a host of zedctl's width and
// prints one finding per line, OK, WARN or FAIL with its reason, and what to do under it.
// Exit 0 when all are OK, 1 with warnings, 2 with a failure. It leaves nothing behind.
#include "Zedctl.h"

#include "Doctor.h"
#include "Json.h"
#include "common/DeRuzPath.h"

#include <wchar.h>

namespace {

// Indexed by a finding's level, so the order must match the values of DOCTOR_OK, DOCTOR_WARN and
// DOCTOR_FAIL.
const wchar_t* const g_apszLevels[] = {L"OK", L"WARN", L"FAIL"};

// After a test request that did not end, the library's call still runs on its thread: end
// here, without the DLL's unload, which would wait for it.
int Finished(int nExit, bool bGaveUp)
{
    if (bGaveUp) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(nExit));
    return nExit;
}

}  // namespace

int CmdDoctor(int argc, wchar_t** argv)
{
    bool bRequest = true;
    for (int i = 0; i < argc; ++i) {
        if (wcscmp(argv[i], L"--no-request") != 0) return UsageError(L"doctor", L"takes no operands");
        bRequest = false;
    }

    CDoctorReport clsReport;
    bool bGaveUp = false;  // the test request's call still runs in the library
    wchar_t szDeRuzDir[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuzDir)) {
        clsReport.Add(DOCTOR_FAIL, L"deruz.folder", L"the DE-RUZ folder's path cannot be built from the Windows folder",
                      L"check that the Windows folder's path is shorter than 250 characters");
    } else {
        std::wstring deRuzDir = szDeRuzDir;
        CheckDeRuzFolders(deRuzDir, &clsReport);
        CheckAgent(deRuzDir, &clsReport);
        bool bMutexFree = CheckRequestChannel(&clsReport);
        if (!bRequest) {
            clsReport.Add(DOCTOR_OK, L"agent.request", L"no test request (--no-request)");
        } else if (!bMutexFree) {
            // It would only wait for the mutex.
            clsReport.Add(DOCTOR_FAIL, L"agent.request", L"no test request: the request mutex is held",
                          L"end the process that holds it (agent.mutex.wait), then run doctor again");
        } else {
            bGaveUp = !CheckTestRequest(&clsReport);
        }
        CheckCompanions(deRuzDir, &clsReport);
        CheckPolicy(&clsReport);
        CheckLog(deRuzDir, &clsReport);
    }
    CheckVirtualization(&clsReport);
    CheckSystem(&clsReport);

    size_t caCount[3] = {0, 0, 0};
    for (const SDoctorFinding& stFinding : clsReport.Findings()) ++caCount[stFinding.eLevel];
    int nExit = caCount[DOCTOR_FAIL] > 0   ? ZEDCTL_EXIT_PROBLEMS
                : caCount[DOCTOR_WARN] > 0 ? ZEDCTL_EXIT_WARNINGS
                                           : ZEDCTL_EXIT_OK;
    const std::wstring width = std::to_wstring(sizeof(void*) * 8) + L"-bit";

    if (JsonRequested()) {
        CJsonWriter clsJson;
        clsJson.Text(L"command", L"doctor").Text(L"width", width).BeginArray(L"findings");
        for (const SDoctorFinding& stFinding : clsReport.Findings()) {
            clsJson.BeginObject(NULL).Text(L"id", stFinding.id).Text(L"level", g_apszLevels[stFinding.eLevel]);
            clsJson.Text(L"reason", stFinding.reason).Text(L"action", stFinding.action).EndObject();
        }
        clsJson.EndArray().BeginObject(L"counts").Number(L"ok", caCount[DOCTOR_OK]);
        clsJson.Number(L"warn", caCount[DOCTOR_WARN]).Number(L"fail", caCount[DOCTOR_FAIL]).EndObject();
        OutLine(clsJson.Number(L"exit", nExit).Finish());
        return Finished(nExit, bGaveUp);
    }
    OutLine(L"zedctl doctor: this machine as a " + width + L" host sees it");
    for (const SDoctorFinding& stFinding : clsReport.Findings()) {
        std::wstring level = g_apszLevels[stFinding.eLevel];
        level.append(6 - level.size(), L' ');
        std::wstring id = stFinding.id;
        if (id.size() < 22) id.append(22 - id.size(), L' ');
        OutLine(level + id + L" " + stFinding.reason);
        if (!stFinding.action.empty()) OutLine(L"      -> " + stFinding.action);
    }
    OutLine(L"summary: " + std::to_wstring(caCount[DOCTOR_OK]) + L" OK, " + std::to_wstring(caCount[DOCTOR_WARN]) +
            L" WARN, " + std::to_wstring(caCount[DOCTOR_FAIL]) + L" FAIL (exit " + std::to_wstring(nExit) + L")");
    return Finished(nExit, bGaveUp);
}
