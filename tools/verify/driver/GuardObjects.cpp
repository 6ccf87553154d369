// The agent's request objects as the user meets them: the user may neither take them over
// (change their access list, owner, or delete them), nor create the request area in the
// global namespace, and what the user can create first (the event, the mutex: no privilege
// is needed for those) the service refuses to serve through.
#include "GuardChecks.h"

#include "agent/AgentContract.h"
#include "common/Handles.h"

namespace {

enum ObjectKind { OBJECT_EVENT, OBJECT_MUTEX, OBJECT_AREA };

struct SAgentObject {
    const wchar_t* pszWhat;
    const wchar_t* pszName;
    ObjectKind eKind;
    DWORD dwUserAccess;  // what a host opens it with
};

const SAgentObject g_staObjects[] = {
    {L"event", AGENT_REQUEST_EVENT_NAME, OBJECT_EVENT, AGENT_REQUEST_EVENT_ACCESS},
    {L"mutex", AGENT_REQUEST_MUTEX_NAME, OBJECT_MUTEX, AGENT_REQUEST_MUTEX_ACCESS},
    {L"area", AGENT_REQUEST_AREA_NAME, OBJECT_AREA, AGENT_REQUEST_AREA_ACCESS},
};

const struct {
    DWORD dwRight;
    const wchar_t* pszName;
} g_staTakeoverRights[] = {{WRITE_DAC, L"WRITE_DAC"}, {WRITE_OWNER, L"WRITE_OWNER"}, {DELETE, L"DELETE"}};

const DWORD SERVICE_WAIT_MS = 60000;
// How long the service has to write its refusal once started; it tries every second after that.
const DWORD REFUSAL_WAIT_MS = 30000;
// Retries the service makes while the squatter's objects exist, before the driver looks
// for a ready line that must not be there.
const DWORD REFUSAL_RETRIES_MS = 2500;

HANDLE OpenAgentObject(const SAgentObject& stObject, DWORD dwAccess)
{
    switch (stObject.eKind) {
        case OBJECT_EVENT:
            return OpenEventW(dwAccess, FALSE, stObject.pszName);
        case OBJECT_MUTEX:
            return OpenMutexW(dwAccess, FALSE, stObject.pszName);
        default:
            return OpenFileMappingW(dwAccess, FALSE, stObject.pszName);
    }
}

void CheckTakeover(CKitRun& run)
{
    SCheckResult& stCheck = run.Add(L"objects.takeover", L"the user cannot take the agent's request objects over",
                                    L"opens of the request event, mutex and area with WRITE_DAC, WRITE_OWNER or "
                                    L"DELETE are refused with error 5 (access denied)");
    std::wstring missing, granted, otherError;
    for (const SAgentObject& stObject : g_staObjects) {
        const std::wstring what = std::wstring(L"the ") + stObject.pszWhat + L" " + stObject.pszName;
        CHandle hUsed(OpenAgentObject(stObject, stObject.dwUserAccess));
        if (!hUsed.Holds()) {
            DWORD dwError = GetLastError();
            stCheck.Fact((std::wstring(stObject.pszWhat) + L".open").c_str(), ErrorText(dwError));
            if (!missing.empty()) missing += L"; ";
            missing += what + L": " + ErrorText(dwError);
            continue;
        }
        // The minimal access list grants users no READ_CONTROL either: then the text says so.
        CHandle hRead(OpenAgentObject(stObject, READ_CONTROL));
        stCheck.Fact((std::wstring(stObject.pszWhat) + L".sddl").c_str(),
                     hRead.Holds() ? KernelObjectSddl(hRead.Get()) : L"not readable: " + ErrorText(GetLastError()));
        for (const auto& stRight : g_staTakeoverRights) {
            // A handle that was granted is closed at once: the check changes nothing.
            CHandle hTaken(OpenAgentObject(stObject, stRight.dwRight));
            DWORD dwError = hTaken.Holds() ? ERROR_SUCCESS : GetLastError();
            std::wstring factName = std::wstring(stObject.pszWhat) + L"." + stRight.pszName;
            stCheck.Fact(factName.c_str(), hTaken.Holds() ? std::wstring(L"granted") : ErrorText(dwError));
            if (hTaken.Holds()) {
                granted += (granted.empty() ? L"" : L", ") + what + L" " + stRight.pszName;
            } else if (dwError != ERROR_ACCESS_DENIED) {
                otherError +=
                    (otherError.empty() ? L"" : L", ") + what + L" " + stRight.pszName + L": " + ErrorText(dwError);
            }
        }
    }
    if (!missing.empty()) {
        stCheck.Set(EOutcome::Fail, L"the service's objects cannot be opened as a host opens them: " + missing);
    } else if (!run.traits.bAccessEnforced) {
        stCheck.Set(EOutcome::NotDecidable, ReasonNotEnforced(run.traits));
    } else if (!granted.empty()) {
        stCheck.Set(EOutcome::Fail, L"granted to the user: " + granted);
    } else if (!otherError.empty()) {
        stCheck.Set(EOutcome::Fail, L"refused, but not for want of access: " + otherError);
    } else {
        stCheck.Set(EOutcome::Pass, L"every open was refused with error 5");
    }
}

// Whether the token holds SeCreateGlobalPrivilege, as text for the report.
std::wstring GlobalPrivilegeText()
{
    LUID stLuid = {};
    if (!LookupPrivilegeValueW(NULL, SE_CREATE_GLOBAL_NAME, &stLuid)) return L"unknown: " + ErrorText(GetLastError());
    CHandle hToken;
    HANDLE h = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h)) return L"unknown: " + ErrorText(GetLastError());
    hToken.Reset(h);
    DWORD cb = 0;
    GetTokenInformation(hToken.Get(), TokenPrivileges, NULL, 0, &cb);
    std::vector<BYTE> buffer(cb + sizeof(TOKEN_PRIVILEGES));
    if (!GetTokenInformation(hToken.Get(), TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &cb))
        return L"unknown: " + ErrorText(GetLastError());
    const TOKEN_PRIVILEGES* pPrivileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < pPrivileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& stEntry = pPrivileges->Privileges[i];
        if (stEntry.Luid.LowPart != stLuid.LowPart || stEntry.Luid.HighPart != stLuid.HighPart) continue;
        return (stEntry.Attributes & SE_PRIVILEGE_ENABLED) ? L"held, enabled" : L"held, not enabled";
    }
    return L"not held";
}

// With the service stopped: a section of the area's name in the global namespace needs
// SeCreateGlobalPrivilege, which services and administrators have and standard users lack.
void CheckGlobalSection(CKitRun& run, bool bStopped, const std::wstring& stopError)
{
    SCheckResult& stCheck =
        run.Add(L"objects.global-section", L"the user cannot create the request area in the global namespace",
                L"with the service stopped, creating Global\\ZMRADEMapWork_FA_E fails with error 5 (access denied)");
    stCheck.Fact(L"SeCreateGlobalPrivilege", GlobalPrivilegeText());
    if (!bStopped) {
        stCheck.Set(EOutcome::Fail, L"the service could not be stopped: " + stopError);
        return;
    }
    CHandle hArea(
        CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ENC_AREA_BYTES, AGENT_REQUEST_AREA_NAME));
    DWORD dwError = GetLastError();
    bool bCreated = hArea.Holds();
    hArea.Close();  // the service must find no squatter's area when it starts again
    stCheck.Fact(L"create", bCreated ? (dwError == ERROR_ALREADY_EXISTS ? L"opened: it exists already" : L"created")
                                     : ErrorText(dwError));
    if (bCreated && dwError == ERROR_ALREADY_EXISTS) {
        stCheck.Set(EOutcome::Fail, L"the area exists while the service is stopped: another process holds it");
    } else if (!run.traits.bAccessEnforced) {
        stCheck.Set(EOutcome::NotDecidable, ReasonNotEnforced(run.traits));
    } else if (bCreated) {
        stCheck.Set(EOutcome::Fail, L"the user created the area: any user could read every request");
    } else if (dwError != ERROR_ACCESS_DENIED) {
        stCheck.Set(EOutcome::Fail, L"refused with " + ErrorText(dwError) + L", not error 5");
    } else {
        stCheck.Set(EOutcome::Pass, L"refused with error 5");
    }
}

struct SStartJob {
    const CKitRun* pRun;
    bool bStarted;
    std::wstring error;
};

DWORD WINAPI StartServiceJob(void* pParameter)
{
    SStartJob* pJob = static_cast<SStartJob*>(pParameter);
    pJob->bStarted = ServiceStart(*pJob->pRun, false, SERVICE_WAIT_MS, &pJob->error);
    return 0;
}

bool HasLineStarting(const std::vector<std::wstring>& lines, const wchar_t* pszPrefix, std::wstring* pLine)
{
    for (const std::wstring& line : lines) {
        if (line.rfind(pszPrefix, 0) != 0) continue;
        if (pLine != NULL) *pLine = line;
        return true;
    }
    return false;
}

// With the service stopped, the user creates the request event and mutex first. The service,
// started, must find them to be another's (owner and access list differ from its own), say
// so in its journal and not serve until they are gone; then it serves.
void CheckSquatter(CKitRun& run, bool bStopped, const std::wstring& stopError)
{
    SCheckResult& stCheck =
        run.Add(L"objects.squatter", L"the service refuses request objects that the user created first",
                L"the service, started while the user holds an event and a mutex of the request names, writes "
                L"\"refuses\" and no \"ready\" line while they exist, and is ready once they are closed");
    if (!bStopped) {
        stCheck.Set(EOutcome::Fail, L"the service could not be stopped: " + stopError);
        return;
    }
    CHandle hEvent(CreateEventW(NULL, FALSE, FALSE, AGENT_REQUEST_EVENT_NAME));
    DWORD dwEventError = GetLastError();
    CHandle hMutex(CreateMutexW(NULL, FALSE, AGENT_REQUEST_MUTEX_NAME));
    DWORD dwMutexError = GetLastError();
    stCheck.Fact(L"event.create", hEvent.Holds()
                                      ? (dwEventError == ERROR_ALREADY_EXISTS ? L"exists already" : L"created")
                                      : ErrorText(dwEventError));
    stCheck.Fact(L"mutex.create", hMutex.Holds()
                                      ? (dwMutexError == ERROR_ALREADY_EXISTS ? L"exists already" : L"created")
                                      : ErrorText(dwMutexError));
    if (hEvent.Holds()) stCheck.Fact(L"event.sddl", KernelObjectSddl(hEvent.Get()));
    if (hMutex.Holds()) stCheck.Fact(L"mutex.sddl", KernelObjectSddl(hMutex.Get()));

    std::wstring problem;
    if (!hEvent.Holds() || !hMutex.Holds()) {
        problem = L"the user could not create the event and the mutex (no privilege is needed for them)";
    } else if (dwEventError == ERROR_ALREADY_EXISTS || dwMutexError == ERROR_ALREADY_EXISTS) {
        problem = L"the objects exist while the service is stopped: another process holds them";
    }

    CJournal clsJournal(run.paths.journal);
    size_t nMark = clsJournal.Mark();
    SStartJob stJob = {&run, false, std::wstring()};
    CHandle hThread(CreateThread(NULL, 0, StartServiceJob, &stJob, 0, NULL));
    if (!hThread.Holds()) {
        stCheck.Set(EOutcome::Fail, L"cannot start a thread: " + ErrorText(GetLastError()));
        return;
    }
    std::wstring refusal = clsJournal.WaitFor(nMark, L"refuses the request", REFUSAL_WAIT_MS);
    std::wstring readyWhileHeld;
    if (!refusal.empty()) {
        Sleep(REFUSAL_RETRIES_MS);
        HasLineStarting(clsJournal.LinesSince(nMark), L"ready", &readyWhileHeld);
    } else {
        HasLineStarting(clsJournal.LinesSince(nMark), L"ready", &readyWhileHeld);
    }
    hEvent.Close();
    hMutex.Close();
    // ServiceStart returns within its own timeout.
    WaitForSingleObject(hThread.Get(), INFINITE);
    std::wstring readyLine;
    HasLineStarting(clsJournal.LinesSince(nMark), L"ready", &readyLine);
    stCheck.Fact(L"journal.refuses", refusal.empty() ? std::wstring(L"(none)") : refusal);
    stCheck.Fact(L"journal.ready-while-held", readyWhileHeld.empty() ? std::wstring(L"(none)") : readyWhileHeld);
    stCheck.Fact(L"journal.ready-after", readyLine.empty() ? std::wstring(L"(none)") : readyLine);
    if (!stJob.bStarted) stCheck.Fact(L"service.start", stJob.error);

    if (!problem.empty()) {
        stCheck.Set(EOutcome::Fail, problem);
    } else if (!readyWhileHeld.empty()) {
        stCheck.Set(EOutcome::Fail, L"the service served through the user's objects");
    } else if (refusal.empty()) {
        stCheck.Set(EOutcome::Fail, L"the service wrote no refusal while the user's objects existed" +
                                        (stJob.bStarted ? std::wstring() : L" (start: " + stJob.error + L")"));
    } else if (!stJob.bStarted) {
        stCheck.Set(EOutcome::Fail,
                    L"the service refused the objects but was not ready after they were closed: " + stJob.error);
    } else {
        stCheck.Set(EOutcome::Pass, L"refused while they existed, ready after they were closed");
    }
    if (!readyWhileHeld.empty()) {
        // It holds the user's objects now: a restart gives it objects of its own.
        std::wstring error;
        if (ServiceStop(SERVICE_WAIT_MS, &error)) ServiceStart(run, false, SERVICE_WAIT_MS, &error);
    }
}

}  // namespace

void RunObjectChecks(CKitRun& run)
{
    CheckTakeover(run);

    std::wstring stopError;
    bool bStopped = ServiceStop(SERVICE_WAIT_MS, &stopError);
    CheckGlobalSection(run, bStopped, stopError);
    CheckSquatter(run, bStopped, stopError);
    if (!ServiceRunning()) {
        // The later checks and the user after the run need it as install left it.
        std::wstring error;
        ServiceStart(run, false, SERVICE_WAIT_MS, &error);
    }
}
