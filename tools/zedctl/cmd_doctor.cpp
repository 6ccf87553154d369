// zedctl doctor: checks the machine from the point of view of a host of zedctl's width and
// prints one finding per line, OK, WARN or FAIL with its reason, and what to do under it.
// Exit 0 when all are OK, 1 with warnings, 2 with a failure. It leaves nothing behind.
#include "Zedctl.h"

#include "Doctor.h"
#include "Json.h"
#include "common/DeRuzPath.h"

namespace {

// Indexed by a finding's level, so the order must match the values of DOCTOR_OK, DOCTOR_WARN and
// DOCTOR_FAIL.
const wchar_t* const g_apszLevels[] = {L"OK", L"WARN", L"FAIL"};

}  // namespace

int CmdDoctor(int argc, wchar_t**)
{
    if (argc != 0) return UsageError(L"doctor", L"takes no operands");

    CDoctorReport clsReport;
    wchar_t szDeRuzDir[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuzDir)) {
        // Without the folder's path the checks in the other branch are skipped, the policy check
        // among them. This one failure stands for them and already makes the exit code 2.
        clsReport.Add(DOCTOR_FAIL, L"deruz.folder", L"the DE-RUZ folder's path cannot be built from the Windows folder",
                      L"check that the Windows folder's path is shorter than 250 characters");
    } else {
        std::wstring deRuzDir = szDeRuzDir;
        CheckDeRuzFolders(deRuzDir, &clsReport);
        CheckAgent(deRuzDir, &clsReport);
        CheckCompanions(deRuzDir, &clsReport);
        CheckPolicy(&clsReport);
        CheckLog(deRuzDir, &clsReport);
    }
    // These two need no DE-RUZ path, so they run even when it could not be built.
    CheckVirtualization(&clsReport);
    CheckSystem(&clsReport);

    // One counter per level, indexed like the level names; a further level would need a larger
    // array.
    size_t caCount[3] = {0, 0, 0};
    for (const SDoctorFinding& stFinding : clsReport.Findings()) ++caCount[stFinding.eLevel];
    // The worst level decides, however many findings there are: one failure and three warnings
    // give 2, three warnings alone give 1.
    int nExit = caCount[DOCTOR_FAIL] > 0   ? ZEDCTL_EXIT_PROBLEMS
                : caCount[DOCTOR_WARN] > 0 ? ZEDCTL_EXIT_WARNINGS
                                           : ZEDCTL_EXIT_OK;
    // Pointer size times 8 gives the width of this build, not of Windows: 4 bytes make "32-bit",
    // even on a 64-bit system.
    const std::wstring width = std::to_wstring(sizeof(void*) * 8) + L"-bit";

    // The JSON branch returns before the text lines below, which go through OutLine and would
    // otherwise print with --json too.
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
        return nExit;
    }
    OutLine(L"zedctl doctor: this machine as a " + width + L" host sees it");
    for (const SDoctorFinding& stFinding : clsReport.Findings()) {
        std::wstring level = g_apszLevels[stFinding.eLevel];
        // Pads to six characters: "OK" gets four blanks, "WARN" two. A level name longer than six
        // would make the unsigned subtraction wrap.
        level.append(6 - level.size(), L' ');
        std::wstring id = stFinding.id;
        // A longer id is kept whole and pushes its reason to the right; the blank added below
        // still separates them.
        if (id.size() < 22) id.append(22 - id.size(), L' ');
        OutLine(level + id + L" " + stFinding.reason);
        // Six blanks put the arrow under the id column.
        if (!stFinding.action.empty()) OutLine(L"      -> " + stFinding.action);
    }
    OutLine(L"summary: " + std::to_wstring(caCount[DOCTOR_OK]) + L" OK, " + std::to_wstring(caCount[DOCTOR_WARN]) +
            L" WARN, " + std::to_wstring(caCount[DOCTOR_FAIL]) + L" FAIL (exit " + std::to_wstring(nExit) + L")");
    return nExit;
}
