// agent-sim --service: the stand-in run by the service control manager in a process of its
// own, as the agent runs. The configured command line gives the options; a start may add
// only --low-label (StartServiceW's arguments come from whoever may start the service,
// which the kit grants to interactive users). Stopped by SERVICE_CONTROL_STOP or SHUTDOWN
// only: the named stop and ready events are not made, since a LocalSystem service's objects
// get a default access list that users cannot open.
//
// What Windows does for a LocalSystem service that Wine does not show: it runs in session 0,
// so ProcessIdToSessionId gives 0 and the reply events of hosts in the users' sessions
// (\Sessions\N\BaseNamedObjects) are not found under their plain names; its objects without
// --minimal-rights grant SYSTEM and Administrators only; listing another session's object
// directory needs its rights; the files it creates get the access list that their folder
// passes on. Under Wine a service runs in the users' session, in one namespace, and no access
// list or label is enforced.
#include "AgentSim.h"

#include "AgentSimNames.h"

#include "common/Handles.h"

#include <wchar.h>

namespace {

// The start argument that a start may add.
const wchar_t START_ARGUMENT_LOW_LABEL[] = L"--low-label";
// How long the manager is told that a start or a stop may take.
const DWORD PENDING_WAIT_HINT_MS = 30000;

SAgentSimOptions g_stOptions;  // of the configured command line
SERVICE_STATUS_HANDLE g_hStatus = NULL;
HANDLE g_hStop = NULL;
LONG g_lCheckPoint = 0;
int g_nExitCode = AGENT_SIM_EXIT_OK;

void Report(DWORD dwState, int nExitCode = AGENT_SIM_EXIT_OK)
{
    SERVICE_STATUS stStatus = {};
    stStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    stStatus.dwCurrentState = dwState;
    stStatus.dwControlsAccepted = dwState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    if (nExitCode != AGENT_SIM_EXIT_OK) {
        stStatus.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        stStatus.dwServiceSpecificExitCode = static_cast<DWORD>(nExitCode);
    }
    bool bPending = dwState == SERVICE_START_PENDING || dwState == SERVICE_STOP_PENDING;
    stStatus.dwCheckPoint = bPending ? static_cast<DWORD>(InterlockedIncrement(&g_lCheckPoint)) : 0;
    stStatus.dwWaitHint = bPending ? PENDING_WAIT_HINT_MS : 0;
    SetServiceStatus(g_hStatus, &stStatus);
}

DWORD WINAPI OnControl(DWORD dwControl, DWORD, LPVOID, LPVOID)
{
    switch (dwControl) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(SERVICE_STOP_PENDING);
            SetEvent(g_hStop);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// A start argument as it goes into a line: a control character could start a line of its
// own, which a reader of the journal would take for the stand-in's.
std::wstring Printable(const wchar_t* pszArgument)
{
    std::wstring text = pszArgument != NULL ? pszArgument : L"";
    for (wchar_t& ch : text)
        if (ch < L' ') ch = L'?';
    return text;
}

// argv[0] is the service's name, the rest are the start's arguments.
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv)
{
    g_hStatus = RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", OnControl, NULL);
    if (g_hStatus == NULL) {
        ErrorLine(L"cannot register with the service control manager (error %lu)", GetLastError());
        g_nExitCode = AGENT_SIM_EXIT_FAILED;
        return;
    }
    Report(SERVICE_START_PENDING);
    SAgentSimOptions stOptions = g_stOptions;
    for (DWORD i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], START_ARGUMENT_LOW_LABEL) == 0) {
            stOptions.bLowLabel = true;
            continue;
        }
        ErrorLine(L"bad start argument \"%s\": a start may add %s only", Printable(argv[i]).c_str(),
                  START_ARGUMENT_LOW_LABEL);
        g_nExitCode = AGENT_SIM_EXIT_USAGE;
        Report(SERVICE_STOPPED, g_nExitCode);
        return;
    }
    // Running from here on, before the objects serve: the manager sends no stop to a
    // service that is still starting, and a squatter's objects may keep it from serving
    // for as long as they exist. Its "ready" line says when it serves.
    Report(SERVICE_RUNNING);
    g_nExitCode = Serve(stOptions, g_hStop, NULL);
    Report(SERVICE_STOPPED, g_nExitCode);
}

}  // namespace

int RunAsService(const SAgentSimOptions& stOptions)
{
    g_stOptions = stOptions;
    CHandle hStop(CreateEventW(NULL, TRUE, FALSE, NULL));
    if (!hStop.Holds()) {
        ErrorLine(L"cannot create the stop event (error %lu)", GetLastError());
        return AGENT_SIM_EXIT_FAILED;
    }
    g_hStop = hStop.Get();
    // A process of its own: the manager takes the one entry whatever its name.
    wchar_t szName[] = L"";
    SERVICE_TABLE_ENTRYW astTable[] = {{szName, ServiceMain}, {NULL, NULL}};
    if (!StartServiceCtrlDispatcherW(astTable)) {
        ErrorLine(
            L"--service: not started by the service control manager (error %lu); use --serve to run it "
            L"from a prompt",
            GetLastError());
        return AGENT_SIM_EXIT_FAILED;
    }
    return g_nExitCode;
}
