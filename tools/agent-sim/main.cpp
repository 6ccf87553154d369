// agent-sim: the DRM agent stand-in. It creates the agent's objects as the options ask,
// signals its ready event, and serves until its stop event is signalled:
//   agent-sim [--policy TEXT] [--hold-lock MS [--abandon]] [--serve [fault options]]
//   (the store is written under the policy lock, which --hold-lock keeps held MS ms)
//   agent-sim --service [...]   the same, run by the service control manager
//   agent-sim --stop            signal the running stand-in to stop
//   agent-sim --wait-ready MS   wait until a stand-in is ready (for scripts)
//   agent-sim --list-markers    list the file-in-use markers of every session
//   agent-sim --help            every option and fault mode
#include "AgentSim.h"

#include "AgentSimNames.h"
#include "ObjectRights.h"
#include "RequestDuty.h"
#include "Requester.h"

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

// Serves standing alone: the named stop and ready events are its controls.
int ServeStandingAlone(const SAgentSimOptions& stOptions)
{
    CHandle hStop(CreateEventW(NULL, TRUE, FALSE, AGENT_SIM_STOP_EVENT));
    CHandle hReady(CreateEventW(NULL, TRUE, FALSE, AGENT_SIM_READY_EVENT));
    if (!hStop.Holds() || !hReady.Holds()) {
        ErrorLine(L"cannot create the ready and stop events (error %lu)", GetLastError());
        return AGENT_SIM_EXIT_FAILED;
    }
    // A stop signalled for an earlier run must not end this one.
    ResetEvent(hStop.Get());
    return Serve(stOptions, hStop.Get(), hReady.Get());
}

// The listing event of the service: made with an access list that lets users only signal
// and wait for it. One that exists already with another owner or list is a squatter's,
// which could make the service list at will: then the service lists nothing. Empty then.
CHandle CreateListMarkersEvent()
{
    CObjectRights clsRights(true, EVENT_ALL_ACCESS, SYNCHRONIZE | EVENT_MODIFY_STATE);
    if (!clsRights.IsReady()) return CHandle();
    CHandle hEvent(CreateEventW(clsRights.GetAttributes(), FALSE, FALSE, AGENT_SIM_LIST_MARKERS_EVENT));
    DWORD dwError = GetLastError();
    if (!hEvent.Holds()) {
        SayLine(L"lists no markers: cannot create %s (error %lu)", AGENT_SIM_LIST_MARKERS_EVENT, dwError);
        return CHandle();
    }
    if (dwError == ERROR_ALREADY_EXISTS) {
        CHandle hReference(CreateEventW(clsRights.GetAttributes(), FALSE, FALSE, NULL));
        std::wstring why;
        if (!hReference.Holds() || !IsOwnObject(hEvent.Get(), hReference.Get(), &why)) {
            SayLine(L"lists no markers: %s exists already and %s", AGENT_SIM_LIST_MARKERS_EVENT, why.c_str());
            return CHandle();
        }
    }
    return hEvent;
}

// One answer to a signal of the listing event, between its two numbered lines.
void ListMarkersToJournal(DWORD dwSeq)
{
    SayLine(L"markers begin %lu", dwSeq);
    std::vector<SMarker> markers;
    DWORD cListed = 0, cDirectories = 0;
    CollectMarkers(&markers, &cListed, &cDirectories);
    for (const SMarker& stMarker : markers)
        SayLine(L"marker %s\\%s", stMarker.directory.c_str(), stMarker.name.c_str());
    SayLine(L"markers end %lu", dwSeq);
}

}  // namespace

int Serve(const SAgentSimOptions& stOptions, HANDLE hStop, HANDLE hReady)
{
    CPolicyDuty clsPolicy;
    if (!clsPolicy.Start(stOptions)) return AGENT_SIM_EXIT_FAILED;
    CRequestDuty clsRequests;
    if (!clsRequests.Start(stOptions, hStop)) return AGENT_SIM_EXIT_FAILED;
    CHandle hListMarkers;
    if (stOptions.bService || !stOptions.journalPath.empty()) hListMarkers = CreateListMarkersEvent();

    // The request event comes first, so that requests signalled before the stop are served;
    // a finished encryption is answered at once. The stop comes last.
    HANDLE ahWait[4];
    DWORD cWait = 0, iListMarkers = MAXDWORD;
    if (clsRequests.GetRequestEvent() != NULL) {
        ahWait[cWait++] = clsRequests.GetRequestEvent();
        ahWait[cWait++] = clsRequests.GetWorkDoneEvent();
    }
    if (hListMarkers.Holds()) {
        iListMarkers = cWait;
        ahWait[cWait++] = hListMarkers.Get();
    }
    const DWORD iStop = cWait;
    ahWait[cWait++] = hStop;

    if (hReady != NULL) SetEvent(hReady);
    SayLine(L"ready session=%lu low-label=%d pid=%lu", OwnSessionId(stOptions.bOwnSession, stOptions.dwOwnSession),
            stOptions.bLowLabel ? 1 : 0, GetCurrentProcessId());
    DWORD dwListSeq = 0;
    for (;;) {
        DWORD dwPolicyMs = clsPolicy.GetWaitMs(), dwRequestsMs = clsRequests.GetWaitMs();
        DWORD dwWait =
            WaitForMultipleObjects(cWait, ahWait, FALSE, dwPolicyMs < dwRequestsMs ? dwPolicyMs : dwRequestsMs);
        if (dwWait != WAIT_TIMEOUT && (dwWait < WAIT_OBJECT_0 || dwWait - WAIT_OBJECT_0 >= iStop)) break;
        if (dwWait == WAIT_OBJECT_0 + iListMarkers) ListMarkersToJournal(++dwListSeq);
        clsPolicy.OnTurn();
        clsRequests.OnTurn();
    }
    if (hReady != NULL) ResetEvent(hReady);
    SayLine(L"stopped");
    return AGENT_SIM_EXIT_OK;
}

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
    SetJournal(stOptions.journalPath);
    if (stOptions.bService) return RunAsService(stOptions);
    return ServeStandingAlone(stOptions);
}
