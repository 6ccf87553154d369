// agent-sim: the DRM agent stand-in. It creates the agent's objects as the options ask,
// signals its ready event, and serves until its stop event is signalled:
//   agent-sim [--policy TEXT] [--hold-lock MS [--abandon]] [--serve [fault options]]
//   (the store is written under the policy lock, which --hold-lock keeps held MS ms)
//   agent-sim --stop            signal the running stand-in to stop
//   agent-sim --wait-ready MS   wait until a stand-in is ready (for scripts)
//   agent-sim --list-markers    list the file-in-use markers of every session
//   agent-sim --help            every option and fault mode
#include "AgentSim.h"

#include "AgentSimNames.h"
#include "RequestDuty.h"

#include "common/Handles.h"
#include "common/Log.h"

namespace {

int SignalStop()
{
    CHandle hStop(OpenEventW(EVENT_MODIFY_STATE, FALSE, AGENT_SIM_STOP_EVENT));
    if (!hStop.Holds()) {
        ErrorLine(L"no stand-in is running (error %lu)", GetLastError());
        return AGENT_SIM_EXIT_FAILED;
    }
    SetEvent(hStop.Get());
    SayLine(L"signalled the stand-in to stop");
    return AGENT_SIM_EXIT_OK;
}

int WaitReady(DWORD dwTimeoutMs)
{
    // Created if need be, so that waiting may start before the stand-in does.
    CHandle hReady(CreateEventW(NULL, TRUE, FALSE, AGENT_SIM_READY_EVENT));
    if (!hReady.Holds() || WaitForSingleObject(hReady.Get(), dwTimeoutMs) != WAIT_OBJECT_0) {
        ErrorLine(L"no stand-in became ready within %lu ms", dwTimeoutMs);
        return AGENT_SIM_EXIT_FAILED;
    }
    SayLine(L"the stand-in is ready");
    return AGENT_SIM_EXIT_OK;
}

int Serve(const SAgentSimOptions& stOptions)
{
    CHandle hStop(CreateEventW(NULL, TRUE, FALSE, AGENT_SIM_STOP_EVENT));
    CHandle hReady(CreateEventW(NULL, TRUE, FALSE, AGENT_SIM_READY_EVENT));
    if (!hStop.Holds() || !hReady.Holds()) {
        ErrorLine(L"cannot create the ready and stop events (error %lu)", GetLastError());
        return AGENT_SIM_EXIT_FAILED;
    }
    // A stop signalled for an earlier run must not end this one.
    ResetEvent(hStop.Get());

    CPolicyDuty clsPolicy;
    if (!clsPolicy.Start(stOptions)) return AGENT_SIM_EXIT_FAILED;
    CRequestDuty clsRequests;
    if (!clsRequests.Start(stOptions, hStop.Get())) return AGENT_SIM_EXIT_FAILED;

    // The request event comes first, so that requests signalled before the stop are served;
    // a finished encryption is answered at once.
    HANDLE ahWait[3] = {hStop.Get(), NULL, NULL};
    DWORD cWait = 1;
    if (clsRequests.GetRequestEvent() != NULL) {
        ahWait[0] = clsRequests.GetRequestEvent();
        ahWait[1] = clsRequests.GetWorkDoneEvent();
        ahWait[2] = hStop.Get();
        cWait = 3;
    }

    SetEvent(hReady.Get());
    SayLine(L"ready");
    for (;;) {
        DWORD dwPolicyMs = clsPolicy.GetWaitMs(), dwRequestsMs = clsRequests.GetWaitMs();
        DWORD dwWait =
            WaitForMultipleObjects(cWait, ahWait, FALSE, dwPolicyMs < dwRequestsMs ? dwPolicyMs : dwRequestsMs);
        bool bRequests = cWait == 3 && (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_OBJECT_0 + 1);
        if (dwWait != WAIT_TIMEOUT && !bRequests) break;  // the stop, or a failed wait
        clsPolicy.OnTurn();
        clsRequests.OnTurn();
    }
    ResetEvent(hReady.Get());
    SayLine(L"stopped");
    return AGENT_SIM_EXIT_OK;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    TurnLogOff();  // the library's dump folder holds the library's log only
    SAgentSimOptions stOptions;
    if (!ParseAgentSimOptions(argc, argv, &stOptions)) return AGENT_SIM_EXIT_USAGE;
    if (stOptions.bHelp) {
        PrintText(AGENT_SIM_HELP);
        return AGENT_SIM_EXIT_OK;
    }
    if (stOptions.bStop) return SignalStop();
    if (stOptions.bWaitReady) return WaitReady(stOptions.dwWaitReadyMs);
    if (stOptions.bListMarkers) return ListMarkers();
    return Serve(stOptions);
}
