// zeded4ed-verify run: the self-tests and the facts, then every check, then the report. The
// service is left as install left it, and the run's own files are removed.
#include "Driver.h"

namespace {

// What the recording companion in DE-RUZ writes, in the environment every host inherits.
constexpr wchar_t COMPANION_CALLS_VARIABLE[] = L"ZED_FAKE_ZMRPE_CALLS";
constexpr wchar_t COMPANION_EVENTS_VARIABLE[] = L"ZED_FAKE_ZMRPE_EVENTS";

// A check that changed the service's start arguments may have left it otherwise: it runs
// again without --low-label, as install started it.
void RestoreService(CKitRun& run)
{
    std::vector<std::wstring> lines = CJournal(run.paths.journal).LinesSince(0);
    bool bLowLabel = false;
    for (size_t i = lines.size(); i > 0; --i) {
        if (lines[i - 1].compare(0, 6, L"ready ") != 0) continue;
        bLowLabel = lines[i - 1].find(L"low-label=1") != std::wstring::npos;
        break;
    }
    if (ServiceRunning() && !bLowLabel) return;
    std::wstring error;
    if (ServiceRunning() && !ServiceStop(30000, &error)) {
        ErrLine(L"the service could not be stopped to restore it: " + error);
        return;
    }
    if (!ServiceStart(run, false, 30000, &error)) ErrLine(L"the service could not be started again: " + error);
}

}  // namespace

int CmdRun(const std::vector<std::wstring>& args)
{
    bool bJson = false;
    std::wstring reportFile;
    CKitRun run;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--json") {
            bJson = true;
        } else if (args[i] == L"--quick") {
            run.bQuick = true;
        } else if (args[i] == L"--report" && i + 1 < args.size()) {
            reportFile = args[++i];
        } else {
            ErrLine(L"run: unknown option " + args[i] + L"; see zeded4ed-verify --help");
            return VERIFY_EXIT_USAGE;
        }
    }
    std::wstring error;
    if (!FindKitPaths(&run.paths, &error)) {
        ErrLine(error);
        return VERIFY_EXIT_CANNOT_RUN;
    }
    wchar_t szTemp[MAX_PATH + 1];
    DWORD cchTemp = GetTempPathW(MAX_PATH + 1, szTemp);
    if (cchTemp == 0 || cchTemp > MAX_PATH) {
        ErrLine(L"no temporary folder: " + ErrorText(GetLastError()));
        return VERIFY_EXIT_CANNOT_RUN;
    }
    run.paths.workDir = std::wstring(szTemp) + L"zeded4ed-verify." + std::to_wstring(GetCurrentProcessId());
    RemoveTree(run.paths.workDir);
    if (!CreateDirectoryW(run.paths.workDir.c_str(), NULL)) {
        ErrLine(L"cannot create " + run.paths.workDir + L": " + ErrorText(GetLastError()));
        return VERIFY_EXIT_CANNOT_RUN;
    }
    run.paths.companionCalls = run.paths.workDir + L"\\companion-calls.txt";
    SetEnvironmentVariableW(COMPANION_CALLS_VARIABLE, run.paths.companionCalls.c_str());
    SetEnvironmentVariableW(COMPANION_EVENTS_VARIABLE, (run.paths.workDir + L"\\companion-events.txt").c_str());

    bool bServiceRunning = ServiceRunning();
    RunSelfTests(run);
    // An elevated token may write where users may not, and its hosts run at high integrity:
    // the checks would prove nothing for the users the kit speaks of. Where access is not
    // enforced at all (Wine, whose tokens are all elevated), there is nothing to prove it on.
    if (run.traits.bAccessEnforced && IsElevated()) {
        KitDeleteAppContainerProfile();
        RemoveTree(run.paths.workDir);
        ErrLine(
            L"run: this prompt is elevated; run it as a standard user or from an administrator's unelevated "
            L"prompt");
        return VERIFY_EXIT_CANNOT_RUN;
    }
    std::vector<SFact> machine = CollectMachineFacts(run);
    SCheckResult& service =
        run.Add(L"service", L"the kit's agent stand-in runs as a service", L"the service installed by install runs");
    if (!bServiceRunning) {
        service.Set(EOutcome::Fail, L"the service is not running; run install");
    } else {
        service.Set(EOutcome::Pass, L"it runs");
        service.Fact(L"session", run.traits.dwServiceSession);
        RunChannelChecks(run);
        RunGuardChecks(run);
        RestoreService(run);
    }
    KitDeleteAppContainerProfile();
    RemoveTree(run.paths.workDir);

    std::wstring json = ReportJson(run, machine);
    OutLine(bJson ? json : ReportText(run, machine));
    if (!reportFile.empty() && !WriteTextFile(reportFile, json + L"\r\n")) {
        ErrLine(L"cannot write the report to " + reportFile + L": " + ErrorText(GetLastError()));
        return VERIFY_EXIT_CANNOT_RUN;
    }
    return ReportExitCode(run);
}
