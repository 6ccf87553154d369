// What stops requests although the agent's objects open: a process that holds the request
// mutex, slots that nobody frees, a full area, and an agent that does not answer. The
// objects may outlive the agent: a host that still waits keeps them open.
#include "Doctor.h"

#include "RequestRun.h"
#include "StatusText.h"
#include "Zedctl.h"
#include "ZedDllBinding.h"
#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "common/Handles.h"

#include <stdio.h>
#include <wchar.h>

namespace {

// How long doctor waits for the mutex: a working agent or host holds it for microseconds.
const DWORD DOCTOR_MUTEX_WAIT_MS = 2000;
// doctor's own bound on the test request; the library's wait is not shortened.
const DWORD DOCTOR_REQUEST_LIMIT_MS = 15000;

enum ProcessState { PROCESS_RUNS, PROCESS_ENDED };

// Answers from the process id alone. PROCESS_ENDED needs proof, an id that names no process or a
// process object that is signaled; every doubtful case counts as running, so a live host's slot is
// not reported as abandoned.
ProcessState StateOf(DWORD dwProcessId)
{
    // Another user's process refuses the open on Windows (error 5): it runs all the same.
    CHandle hProcess(OpenProcess(SYNCHRONIZE, FALSE, dwProcessId));
    // OpenProcess sets ERROR_INVALID_PARAMETER for an id that no process has. Any other error
    // means that something was there to refuse the open.
    if (!hProcess.Holds()) return GetLastError() == ERROR_INVALID_PARAMETER ? PROCESS_ENDED : PROCESS_RUNS;
    // A process that has ended can still be opened while somebody holds a handle to it, so a
    // successful open proves nothing. The object is signaled from the end on, and the timeout of 0
    // only asks, without waiting.
    return WaitForSingleObject(hProcess.Get(), 0) == WAIT_OBJECT_0 ? PROCESS_ENDED : PROCESS_RUNS;
}

// The caller joins the numbers, this picks the noun: "3, 7" with a count of 2 gives "slots 3, 7".
std::wstring SlotList(const std::wstring& list, size_t cSlots)
{
    return (cSlots == 1 ? L"slot " : L"slots ") + list;
}

// Goes through the slots once, puts each claimed one into at most one of two lists (ended, stale),
// and reports after the loop so that one finding names all slots of a kind. It does not take the
// request mutex, so the result is a snapshot: hosts and the agent may change slots while it reads.
void CheckArea(CDoctorReport* pclsReport)
{
    // Read only: FILE_MAP_READ, which an agent that serves this user grants anyway.
    CEncAreaView clsView;
    CEncAreaView::Result nArea = clsView.Open(FILE_MAP_READ);
    if (nArea == CEncAreaView::AREA_NOT_OPENED) return;  // agent.area says why
    if (nArea == CEncAreaView::AREA_NOT_MAPPED) {
        pclsReport->Add(DOCTOR_FAIL, L"agent.slots",
                        L"the request area cannot be mapped (" + ErrorText(GetLastError()) +
                            L"): requests fail with "
                            L"IFERR_ENCRYPT_FAILED",
                        L"restart the agent's service; its area must be at least 500000 bytes");
        return;
    }
    void* pArea = clsView.Get();
    // One reading serves all slots, so their ages are measured against the same moment.
    const DWORD dwNow = GetTickCount();
    size_t cClaimed = 0, cStale = 0, cEnded = 0;
    std::wstring stale, ended;
    for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) {
        if (*EncSlotDword(pArea, ENC_FIELD_SLOT_STATE, dwSlot) == ENC_SLOT_FREE) continue;
        // Counted before the name is parsed: a claimed slot whose name does not parse is in
        // neither list but still counts towards a full area.
        ++cClaimed;
        // One character longer than what is copied, and zeroed, so the text is terminated even
        // when it fills the whole field of the slot.
        wchar_t szName[ENC_SLOT_TEXT_MAX_CHARS + 1] = {};
        memcpy(szName, EncSlotText(pArea, ENC_FIELD_REPLY_EVENT, dwSlot), ENC_SLOT_TEXT_MAX_CHARS * sizeof(wchar_t));
        // The reply event's name tells who claimed the slot and when: prefix_pid_tid_tick_slot.
        int nPid = 0, nTid = 0, nTick = 0, nNamedSlot = 0;
        size_t cchPrefix = wcslen(AGENT_REPLY_EVENT_PREFIX);
        // After the prefix, "_1234_5678_90000_3" gives process 1234, thread 5678, tick 90000 and
        // slot 3. The thread and the slot number are not used further; asking for all four
        // conversions rejects a name that is cut short or has another form.
        if (wcsncmp(szName, AGENT_REPLY_EVENT_PREFIX, cchPrefix) != 0 ||
            swscanf(szName + cchPrefix, L"_%d_%d_%d_%d", &nPid, &nTid, &nTick, &nNamedSlot) != 4)
            continue;
        // The end of the process is tested before the age, so an old slot of an ended process is
        // listed as ended and not a second time as stale.
        if (StateOf(static_cast<DWORD>(nPid)) == PROCESS_ENDED) {
            // The post-increment counts the slot and also decides on the comma: it yields 0 for
            // the first entry, which gets none. The stale list below is built the same way.
            ended += (cEnded++ ? L", " : L"") + std::to_wstring(dwSlot) + L" (process " + std::to_wstring(nPid) + L")";
        } else if (dwNow - static_cast<DWORD>(nTick) > AGENT_REPLY_WAIT_MS) {
            stale += (cStale++ ? L", " : L"") + std::to_wstring(dwSlot);
        }
    }
    // The two lists are reported independently of each other, and a full area adds its FAIL to
    // them. The OK finding needs both lists empty and at least one slot free.
    if (cStale > 0) {
        pclsReport->Add(DOCTOR_WARN, L"agent.slots",
                        SlotList(stale, cStale) + L" claimed for longer than the library's reply wait of " +
                            std::to_wstring(AGENT_REPLY_WAIT_MS / 1000) + L" s: the agent does not free them",
                        L"restart the agent's service, which frees the slots it does not serve");
    }
    if (cEnded > 0) {
        pclsReport->Add(DOCTOR_WARN, L"agent.slots",
                        SlotList(ended, cEnded) +
                            L" claimed by processes that have ended: nobody waits for them, "
                            L"and the agent does not free them",
                        L"restart the agent's service, which frees the slots it does not serve");
    }
    if (cClaimed == ENC_SLOT_COUNT) {
        pclsReport->Add(DOCTOR_FAIL, L"agent.slots",
                        L"all " + std::to_wstring(ENC_SLOT_COUNT) +
                            L" slots of the request area are taken: every "
                            L"request waits 30 s and fails with 4100",
                        L"restart the agent's service; if the slots fill again, it does not free what it serves");
    } else if (cStale == 0 && cEnded == 0) {
        pclsReport->Add(DOCTOR_OK, L"agent.slots",
                        std::to_wstring(cClaimed) + L" of " + std::to_wstring(ENC_SLOT_COUNT) +
                            L" slots claimed, each by a process that runs, within the reply wait");
    }
}

// Returns an empty string on failure, which CheckTestRequest takes as "no test file can be
// written".
std::wstring TempFolder()
{
    wchar_t szTemp[MAX_PATH + 1];
    DWORD cch = GetTempPathW(MAX_PATH + 1, szTemp);
    // On success the count leaves out the terminator, so it is at most MAX_PATH. A larger count is
    // the size the call would have needed, and szTemp then holds no usable path.
    if (cch == 0 || cch > MAX_PATH) return std::wstring();
    return szTemp;  // ends with a backslash
}

// CREATE_ALWAYS replaces a file that an earlier run with the same process id left behind. False
// covers a refused create and a failed or short write, so the file may exist after a false.
bool WriteTestFile(const std::wstring& path)
{
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds()) return false;
    const char szText[] = "zedctl doctor: a test file for the agent; it is removed again\r\n";
    DWORD cbWritten = 0;
    return WriteFile(hFile.Get(), szText, sizeof(szText) - 1, &cbWritten, NULL) && cbWritten == sizeof(szText) - 1;
}

// Removes the test files; what is left is named in a WARN.
void RemoveTestFiles(const std::wstring& source, const std::wstring& destination, CDoctorReport* pclsReport)
{
    // The destination exists only if the request got as far as writing it, so a file that is not
    // found is no finding. Each file is tried by itself: a failure on the first does not keep the
    // second.
    for (const std::wstring& path : {source, destination}) {
        if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) continue;
        pclsReport->Add(DOCTOR_WARN, L"agent.request.cleanup",
                        L"the test file " + path + L" could not be removed (" + ErrorText(GetLastError()) + L")",
                        L"remove it by hand: del " + path);
    }
}

}  // namespace

// Returns false only when the wait did not obtain the mutex. A mutex that cannot be opened adds
// nothing here and leaves the result true. The slots are examined in either case, since reading
// them does not need the mutex.
bool CheckRequestChannel(CDoctorReport* pclsReport)
{
    bool bFree = true;
    // SYNCHRONIZE is all a host needs to take it; agent.mutex says when it cannot be opened.
    CHandle hMutex(OpenMutexW(AGENT_REQUEST_MUTEX_ACCESS, FALSE, AGENT_REQUEST_MUTEX_NAME));
    if (hMutex.Holds()) {
        DWORD dwWait = WaitForSingleObject(hMutex.Get(), DOCTOR_MUTEX_WAIT_MS);
        // WAIT_ABANDONED hands over ownership just as WAIT_OBJECT_0 does, so both must release.
        // Without that doctor itself would keep every host waiting while its later checks run.
        if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) ReleaseMutex(hMutex.Get());
        if (dwWait == WAIT_OBJECT_0) {
            pclsReport->Add(DOCTOR_OK, L"agent.mutex.wait", L"the request mutex was taken and given back at once");
        } else if (dwWait == WAIT_ABANDONED) {
            pclsReport->Add(DOCTOR_WARN, L"agent.mutex.wait",
                            L"the request mutex was abandoned: a process ended while it held it, perhaps in the "
                            L"middle of placing a request",
                            L"if requests fail, restart the agent's service; see which host ended in the log");
        } else {
            bFree = false;
            pclsReport->Add(DOCTOR_FAIL, L"agent.mutex.wait",
                            L"the request mutex is held by another process for more than " +
                                std::to_wstring(DOCTOR_MUTEX_WAIT_MS / 1000) +
                                L" s: every request waits and then fails",
                            std::wstring(L"end the hung process that holds ") + AGENT_REQUEST_MUTEX_NAME +
                                L" (a host or tool that stopped while placing a request), or restart the machine");
        }
    }
    CheckArea(pclsReport);
    return bFree;
}

// Sends one real request: writes a small file, has zmrIFF02 encrypt it under a time limit, asks
// zmrIFF01 about the copy and removes both files. Returns false only when the library's call had
// not ended within the limit and may still be running. All other outcomes, also those where no
// request was sent, are reported and return true.
bool CheckTestRequest(CDoctorReport* pclsReport)
{
    // Static: when the tool gives up, the library's call still runs and the process ends
    // without the DLL's unload (the destructor of a static never runs then).
    static CZedDll s_clsDll;
    if (!LoadZedDll(&s_clsDll)) {
        pclsReport->Add(DOCTOR_FAIL, L"agent.request", L"no test request: the library beside zedctl does not load",
                        L"reinstall the mail client's add-in with this library");
        return true;
    }
    std::wstring temp = TempFolder();
    // The process id keeps two doctors that run at once apart: process 4321 uses
    // zedctl-doctor-4321.txt and zedctl-doctor-4321-encrypted.txt.
    std::wstring stem = temp + L"zedctl-doctor-" + std::to_wstring(GetCurrentProcessId());
    std::wstring source = stem + L".txt", destination = stem + L"-encrypted.txt";
    if (temp.empty() || !WriteTestFile(source)) {
        // Saved first, because the DeleteFileW that clears away a partly written file sets the
        // error anew.
        DWORD dwError = GetLastError();
        DeleteFileW(source.c_str());
        pclsReport->Add(DOCTOR_WARN, L"agent.request",
                        L"no test request: a test file cannot be written in the temporary folder " + temp + L" (" +
                            ErrorText(dwError) + L")",
                        L"point TEMP at a folder this user can write");
        return true;
    }

    SRequestArgs stArgs;
    stArgs.pszSource = source.c_str();
    stArgs.pszDestination = destination.c_str();
    stArgs.dwTimeoutMs = DOCTOR_REQUEST_LIMIT_MS;
    stArgs.bQuiet = true;
    SRequestOutcome stOutcome;
    // False here means that no thread ran, so no call can still be using the files and they can go
    // at once.
    if (!RunWatchedRequest(s_clsDll, REQUEST_IFF02, stArgs, &stOutcome)) {
        pclsReport->Add(DOCTOR_WARN, L"agent.request",
                        L"no test request: its thread cannot be started (" + ErrorText(GetLastError()) + L")",
                        L"run `zedctl encrypt` with a file of your own");
        RemoveTestFiles(source, destination, pclsReport);
        return true;
    }
    const std::wstring sent = L"a test file sent through zmrIFF02 (" + source + L" -> " + destination + L")";
    // bPlaced tells how far the request came: with a slot number it reached the area and was not
    // answered, without one it was never seen there.
    if (!stOutcome.bEnded) {
        pclsReport->Add(DOCTOR_FAIL, L"agent.request",
                        L"no answer within " + std::to_wstring(DOCTOR_REQUEST_LIMIT_MS / 1000) + L" s to " + sent +
                            (stOutcome.bPlaced ? L", placed in slot " + std::to_wstring(stOutcome.nSlot)
                                               : std::wstring(L", not seen in a slot")) +
                            L": the agent is stopped, hung, or cannot open a reply event in this session",
                        L"restart the agent's service; it must run as LocalSystem to reach every session");
        // The call may still have a file open at this point; a delete that is refused for that
        // reason ends as a cleanup WARN.
        RemoveTestFiles(source, destination, pclsReport);
        return false;
    }
    // The agent's answer of 1 is checked against the file itself. zmrIFF01 is asked only after a
    // success, and if it finds no header the next branch reports an agent that answers without
    // encrypting.
    if (stOutcome.nResult == 1 && s_clsDll.pfnIFF01(destination.c_str()) == 1) {
        pclsReport->Add(DOCTOR_OK, L"agent.request",
                        L"the agent encrypted a test file in " + std::to_wstring(stOutcome.dwCallMs) + L" ms");
    } else if (stOutcome.nResult == 1) {
        pclsReport->Add(DOCTOR_FAIL, L"agent.request",
                        L"the agent answered " + sent + L", but zmrIFF01 finds no DRM header on the copy",
                        L"the agent answers without encrypting: reinstall the agent");
    } else {
        // The log is the general advice; two statuses point to a definite cause and replace it.
        std::wstring action = L"see the log's records of this request: zedctl log --level alert,error";
        if (stOutcome.dwStatus == IFERR_AGENT_MISSING) action = L"install the agent (its program files are missing)";
        if (stOutcome.dwStatus == IFERR_FAILED) action = L"start the agent's service";
        pclsReport->Add(DOCTOR_FAIL, L"agent.request",
                        sent + L" failed with " + StatusName(stOutcome.dwStatus) + L" (" +
                            std::to_wstring(stOutcome.dwStatus) + L"): " + StatusMeaning(stOutcome.dwStatus),
                        action);
    }
    // Must stay behind the zmrIFF01 call above, which reads the destination.
    RemoveTestFiles(source, destination, pclsReport);
    return true;
}
