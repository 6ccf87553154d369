// The stand-in's side of the encryption request channel. Everything it reads from a slot is
// bounded by the field's size: a requester may leave a text unterminated.
#include "RequestDuty.h"

#include "AgentSimNames.h"
#include "Encryption.h"
#include "ObjectRights.h"
#include "Requester.h"

#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "common/DeRuzPath.h"
#include "common/SafeStr.h"

#include <functional>
#include <utility>

namespace {

const char PROGRAM_FILE_PLACEHOLDER[] = "agent-sim placeholder for a program file of the agent\r\n";

std::wstring ReadSlotText(void* pArea, const SEncAreaField& stField, DWORD dwSlot)
{
    const wchar_t* pszText = EncSlotText(pArea, stField, dwSlot);
    return std::wstring(pszText, BoundedLength(pszText, stField.cElements));
}

bool WriteAll(HANDLE hFile, const char* pData, DWORD cbData)
{
    DWORD cbWritten = 0;
    return WriteFile(hFile, pData, cbData, &cbWritten, NULL) && cbWritten == cbData;
}

}  // namespace

bool CRequestDuty::Start(const SAgentSimOptions& stOptions, HANDLE hStop)
{
    m_stOptions = stOptions;
    m_hStop = hStop;
    if (!stOptions.bServe) return true;
    m_dwOwnSession = OwnSessionId(stOptions.bOwnSession, stOptions.dwOwnSession);
    m_hWorkDone.Reset(CreateEventW(NULL, FALSE, FALSE, NULL));
    if (!m_hWorkDone.Holds() || !InstallProgramFiles()) return false;
    for (;;) {
        EObjects nObjects = CreateObjects();
        if (nObjects == OBJECTS_SERVED) break;
        if (nObjects == OBJECTS_FAILED || WaitForSingleObject(m_hStop, OBJECTS_RETRY_MS) != WAIT_TIMEOUT) return false;
    }
    m_pWorkers.reset(new CWorkerPool(stOptions.dwWorkers));
    // Slots claimed or taken before this run are served without waiting for a signal.
    OnTurn();
    return true;
}

bool CRequestDuty::InstallProgramFiles()
{
    wchar_t szDeRuz[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuz)) {
        ErrorLine(L"cannot find the DE-RUZ directory");
        return false;
    }
    CreateDirectoryW(szDeRuz, NULL);  // the agent's installer would have made it
    for (const wchar_t* pszName : AGENT_PROGRAM_FILES) {
        wchar_t szPath[MAX_PATH];
        CHandle hFile;
        if (FormatMaxPath(szPath, L"%s\\%s", szDeRuz, pszName) >= 0)
            hFile.Reset(CreateFileW(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
        if (!hFile.Holds() || !WriteAll(hFile.Get(), PROGRAM_FILE_PLACEHOLDER, sizeof(PROGRAM_FILE_PLACEHOLDER) - 1)) {
            ErrorLine(L"cannot install %s in %s (error %lu)", pszName, szDeRuz, GetLastError());
            return false;
        }
    }
    SayLine(L"installed the agent's program files in %s", szDeRuz);
    return true;
}

CRequestDuty::EObjects CRequestDuty::CreateObjects()
{
    const bool bMinimal = m_stOptions.bMinimalRights, bLow = m_stOptions.bLowLabel;
    CObjectRights clsEventRights(bMinimal, EVENT_ALL_ACCESS, USER_REQUEST_EVENT_RIGHTS, bLow);
    CObjectRights clsMutexRights(bMinimal, MUTEX_ALL_ACCESS, USER_REQUEST_MUTEX_RIGHTS, bLow);
    CObjectRights clsAreaRights(bMinimal, FILE_MAP_ALL_ACCESS, USER_REQUEST_AREA_RIGHTS, bLow);
    if (!clsEventRights.IsReady() || !clsMutexRights.IsReady() || !clsAreaRights.IsReady()) {
        ErrorLine(L"cannot build the access lists of the request objects (error %lu)", GetLastError());
        return OBJECTS_FAILED;
    }
    // Each object by its name, and an unnamed one made the same way: what an object of this
    // run looks like. An object that existed already is served only when it looks so too,
    // which an earlier run's objects, still held open by a waiting host, do.
    CHandle hArea;  // the view takes it once the objects are found to be this run's
    struct SObject {
        const wchar_t* pszWhat;
        const wchar_t* pszName;
        CHandle* phObject;
        CHandle hReference;
        bool bFound;
        DWORD dwError;
    } aObjects[] = {
        {L"request event", AGENT_REQUEST_EVENT_NAME, &m_hRequestEvent, CHandle(), false, ERROR_SUCCESS},
        {L"request mutex", AGENT_REQUEST_MUTEX_NAME, &m_hMutex, CHandle(), false, ERROR_SUCCESS},
        {L"request area", AGENT_REQUEST_AREA_NAME, &hArea, CHandle(), false, ERROR_SUCCESS},
    };
    for (SObject& stObject : aObjects) {
        for (const wchar_t* pszName : {stObject.pszName, static_cast<const wchar_t*>(NULL)}) {
            HANDLE h = NULL;
            if (stObject.phObject == &m_hRequestEvent) {
                h = CreateEventW(clsEventRights.GetAttributes(), FALSE, FALSE, pszName);
            } else if (stObject.phObject == &m_hMutex) {
                h = CreateMutexW(clsMutexRights.GetAttributes(), FALSE, pszName);
            } else {
                h = CreateEncAreaMapping(clsAreaRights.GetAttributes(), pszName);
            }
            DWORD dwError = GetLastError();
            if (pszName != NULL) {
                stObject.phObject->Reset(h);
                stObject.bFound = h != NULL && dwError == ERROR_ALREADY_EXISTS;
                stObject.dwError = h != NULL ? ERROR_SUCCESS : dwError;
            } else {
                stObject.hReference.Reset(h);
                if (h == NULL) stObject.dwError = dwError;
            }
        }
    }

    std::wstring refusal;
    bool bFound = false;
    for (SObject& stObject : aObjects) {
        std::wstring why;
        bFound = bFound || stObject.bFound;
        if (stObject.dwError == ERROR_ACCESS_DENIED && !stObject.phObject->Holds()) {
            // Its access list keeps the stand-in out: not an object that it made.
            why = L"it exists already and refuses the stand-in all access (error 5)";
        } else if (stObject.dwError != ERROR_SUCCESS) {
            ErrorLine(L"cannot create the %s %s (error %lu)", stObject.pszWhat, stObject.pszName, stObject.dwError);
            CloseObjects();
            return OBJECTS_FAILED;
        } else if (stObject.bFound && !IsOwnObject(stObject.phObject->Get(), stObject.hReference.Get(), &why)) {
            why = L"it exists already and " + why;
        }
        if (!why.empty() && refusal.empty())
            refusal = std::wstring(L"the ") + stObject.pszWhat + L" " + stObject.pszName + L": " + why;
    }
    if (!refusal.empty()) {
        // Another account's object: whoever made it could read every path or keep requests
        // from the agent. Said once for each change, and tried again until it has gone.
        if (refusal != m_lastRefusal) SayLine(L"refuses %s; tries again every second", refusal.c_str());
        m_lastRefusal = refusal;
        CloseObjects();
        return OBJECTS_REFUSED;
    }

    if (m_clsArea.Map(std::move(hArea), AGENT_REQUEST_AREA_ACCESS) != CEncAreaView::AREA_MAPPED) {
        ErrorLine(L"cannot map the request area (error %lu)", GetLastError());
        CloseObjects();
        return OBJECTS_FAILED;
    }
    SayLine(L"%s the request event %s, mutex %s and area %s (%lu bytes)%s%s", bFound ? L"found" : L"created",
            AGENT_REQUEST_EVENT_NAME, AGENT_REQUEST_MUTEX_NAME, AGENT_REQUEST_AREA_NAME, ENC_AREA_BYTES,
            m_stOptions.bMinimalRights ? L", users with the least rights" : L"",
            m_stOptions.bLowLabel ? L", labelled low" : L"");
    if (bFound) SayLine(L"serves through objects of an earlier run: their owner and access list are its own");
    return OBJECTS_SERVED;
}

void CRequestDuty::CloseObjects()
{
    m_clsArea.Close();
    m_hMutex.Close();
    m_hRequestEvent.Close();
}

DWORD CRequestDuty::GetWaitMs() const
{
    if (m_clsArea.Get() == NULL) return INFINITE;
    std::lock_guard<std::mutex> guard(m_lockSlots);
    DWORD dwNow = GetTickCount(), dwWaitMs = SCAN_INTERVAL_MS;
    for (const STakenSlot& stSlot : m_aSlots) {
        if (stSlot.nState != SLOT_ANSWER_DUE) continue;
        DWORD dwAge = dwNow - stSlot.dwTakenTick;
        DWORD dwUntil = dwAge < m_stOptions.dwAnswerDelayMs ? m_stOptions.dwAnswerDelayMs - dwAge : 0;
        if (dwUntil < dwWaitMs) dwWaitMs = dwUntil;
    }
    return dwWaitMs;
}

void CRequestDuty::OnTurn()
{
    if (m_clsArea.Get() == NULL) return;
    HANDLE ahWait[2] = {m_hMutex.Get(), m_hStop};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, INFINITE);
    if (dwWait == WAIT_ABANDONED_0) SayLine(L"took the request mutex, abandoned by its owner");
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED_0) return;  // stopped while a requester held it

    std::lock_guard<std::mutex> guard(m_lockSlots);
    for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) {
        if (m_aSlots[dwSlot].nState != SLOT_NOT_TAKEN) continue;
        DWORD dwState = *EncSlotDword(m_clsArea.Get(), ENC_FIELD_SLOT_STATE, dwSlot);
        if (dwState == ENC_SLOT_CLAIMED) {
            Take(dwSlot);
        } else if (dwState == SLOT_TAKEN_BY_AGENT) {
            Adopt(dwSlot);
        }
    }
    bool bAnswered = false;
    DWORD dwNow = GetTickCount();
    for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) {
        STakenSlot& stSlot = m_aSlots[dwSlot];
        if (stSlot.nState == SLOT_FAILED) {
            SayLine(L"cannot encrypt %s (error %lu): leaves slot %lu unanswered", stSlot.target.c_str(), stSlot.dwError,
                    dwSlot);
            Release(dwSlot);
        } else if (stSlot.nState == SLOT_ANSWER_DUE) {
            if (dwNow - stSlot.dwTakenTick >= m_stOptions.dwAnswerDelayMs) {
                bAnswered = Answer(dwSlot) || bAnswered;
            } else {
                FreeIfRequesterEnded(dwSlot);
            }
        }
    }
    if (bAnswered && m_stOptions.bExitHoldingMutex) {
        SayLine(L"exits while holding the request mutex");
        ExitProcess(AGENT_SIM_EXIT_OK);
    }
    ReleaseMutex(m_hMutex.Get());
}

CRequestDuty::STakenSlot& CRequestDuty::ReadTakenSlot(DWORD dwSlot)
{
    void* pArea = m_clsArea.Get();
    STakenSlot& stSlot = m_aSlots[dwSlot];
    stSlot.target = ReadSlotText(pArea, ENC_FIELD_TARGET_PATH, dwSlot);
    stSlot.replyEvent = ReadSlotText(pArea, ENC_FIELD_REPLY_EVENT, dwSlot);
    stSlot.dwRequester = RequesterOfReplyEvent(stSlot.replyEvent, dwSlot);
    stSlot.dwTakenTick = GetTickCount();
    return stSlot;
}

void CRequestDuty::Take(DWORD dwSlot)
{
    void* pArea = m_clsArea.Get();
    STakenSlot& stSlot = ReadTakenSlot(dwSlot);
    if (stSlot.replyEvent.empty()) {
        // The library writes the name last, under the mutex, and a living requester fills
        // its slot before it lets the mutex go: this one ended while it filled the slot.
        // Whatever texts it holds are not a whole request.
        SayLine(L"frees slot %lu: claimed without a reply event name, its requester ended while filling it", dwSlot);
        Release(dwSlot);
        return;
    }
    SayLine(L"took slot %lu: target \"%s\" host \"%s\" status %lu extra \"%s\" reply \"%s\"", dwSlot,
            stSlot.target.c_str(), ReadSlotText(pArea, ENC_FIELD_HOST_PROCESS, dwSlot).c_str(),
            *EncSlotDword(pArea, ENC_FIELD_SLOT_STATUS, dwSlot),
            ReadSlotText(pArea, ENC_FIELD_SLOT_EXTRA, dwSlot).c_str(), stSlot.replyEvent.c_str());

    if (m_stOptions.bExitOnRequest) {
        ReleaseMutex(m_hMutex.Get());
        SayLine(L"exits before answering slot %lu", dwSlot);
        ExitProcess(AGENT_SIM_EXIT_OK);
    }
    if (stSlot.dwRequester == 0) {
        // Anyone can write into the area: a name the library does not make names no requester.
        SayLine(L"refuses slot %lu: \"%s\" is no reply event of the library", dwSlot, stSlot.replyEvent.c_str());
        Release(dwSlot);
        return;
    }
    if (FreeIfRequesterEnded(dwSlot)) return;
    if (m_stOptions.bNoAnswer) {
        SayLine(L"leaves slot %lu unanswered (--no-answer)", dwSlot);
        Release(dwSlot);
        return;
    }
    // Marked before the file is touched: an agent started after this one ended finds the
    // slot taken and does not encrypt the file again.
    *EncSlotDword(pArea, ENC_FIELD_SLOT_STATE, dwSlot) = SLOT_TAKEN_BY_AGENT;
    StartWork(dwSlot);
}

void CRequestDuty::Adopt(DWORD dwSlot)
{
    void* pArea = m_clsArea.Get();
    STakenSlot& stSlot = ReadTakenSlot(dwSlot);
    SayLine(L"found slot %lu taken by an earlier agent: target \"%s\" reply \"%s\"", dwSlot, stSlot.target.c_str(),
            stSlot.replyEvent.c_str());
    if (stSlot.dwRequester == 0) {
        SayLine(L"refuses slot %lu: \"%s\" is no reply event of the library", dwSlot, stSlot.replyEvent.c_str());
        Release(dwSlot);
        return;
    }
    if (FreeIfRequesterEnded(dwSlot)) return;
    if (*EncSlotDword(pArea, ENC_FIELD_SLOT_STATUS, dwSlot) == SLOT_STATUS_ENCRYPTED) {
        SayLine(L"slot %lu was encrypted whole before: answers it without encrypting again", dwSlot);
        stSlot.nState = SLOT_ANSWER_DUE;
        stSlot.bEncrypted = !m_stOptions.bNoEncrypt;
    } else if (CarriesStandInHeader(stSlot.target)) {
        // The copy is replaced in one step, so a copy with the header is encrypted whole:
        // the earlier agent ended between the replace and its progress mark.
        SayLine(L"%s carries the header, encrypted whole: answers slot %lu without encrypting again",
                stSlot.target.c_str(), dwSlot);
        stSlot.nState = SLOT_ANSWER_DUE;
        stSlot.bEncrypted = true;
    } else {
        // The plain copy, perhaps with the earlier agent's temporary file beside it, which
        // the encryption replaces.
        StartWork(dwSlot);
    }
}

void CRequestDuty::StartWork(DWORD dwSlot)
{
    m_aSlots[dwSlot].nState = SLOT_WORKING;
    std::wstring target = m_aSlots[dwSlot].target;
    // A bound call, not a lambda: a lambda's type name carries its source file's full path
    // into the shipped PDB, which no prefix map rewrites.
    m_pWorkers->Post(std::bind(&CRequestDuty::Encrypt, this, dwSlot, target));
}

void CRequestDuty::Encrypt(DWORD dwSlot, std::wstring target)
{
    DWORD dwError = m_stOptions.bNoEncrypt
                        ? ERROR_SUCCESS
                        : EncryptByReplace(target, m_stOptions.bShortWrite, m_stOptions.dwEncryptDelayMs);
    {
        std::lock_guard<std::mutex> guard(m_lockSlots);
        STakenSlot& stSlot = m_aSlots[dwSlot];
        if (dwError == ERROR_SUCCESS) {
            // The slot is the agent's while it is marked taken; the library writes no field of it.
            *EncSlotDword(m_clsArea.Get(), ENC_FIELD_SLOT_STATUS, dwSlot) = SLOT_STATUS_ENCRYPTED;
            stSlot.nState = SLOT_ANSWER_DUE;
            stSlot.bEncrypted = !m_stOptions.bNoEncrypt;
            stSlot.dwTakenTick = GetTickCount();
            if (!m_stOptions.bNoEncrypt) SayLine(L"encrypted slot %lu: %s", dwSlot, target.c_str());
        } else {
            stSlot.nState = SLOT_FAILED;
            stSlot.dwError = dwError;
        }
    }
    SetEvent(m_hWorkDone.Get());
}

bool CRequestDuty::FreeIfRequesterEnded(DWORD dwSlot)
{
    STakenSlot& stSlot = m_aSlots[dwSlot];
    if (stSlot.dwRequester == 0 || !HasProcessEnded(stSlot.dwRequester)) return false;
    SayLine(L"frees slot %lu: its requester %lu has ended", dwSlot, stSlot.dwRequester);
    Release(dwSlot);
    return true;
}

bool CRequestDuty::Answer(DWORD dwSlot)
{
    STakenSlot& stSlot = m_aSlots[dwSlot];
    std::wstring openedAs;
    CHandle hReply(OpenReplyEvent(stSlot.dwRequester, stSlot.replyEvent, m_dwOwnSession, &openedAs));
    if (!hReply.Holds()) {
        // The library makes the reply event before it fills the slot and keeps it while it
        // waits: without it, the requester has ended or given up. One that has ended is
        // freed at once; otherwise the next turns try again until its wait is over too.
        if (FreeIfRequesterEnded(dwSlot) || GetTickCount() - stSlot.dwTakenTick < AGENT_REPLY_WAIT_MS) return false;
        SayLine(L"gives up slot %lu: no reply event %s", dwSlot, stSlot.replyEvent.c_str());
        Release(dwSlot);
        return false;
    }
    // Said before the signal, so that a requester that has its answer finds the line. The
    // slot is freed only after the signal: a stand-in that ends in between leaves it taken,
    // with its mark, and the next one answers it again, which the auto-reset event takes
    // once. Freed first, the slot would be lost with the answer, and its host would wait
    // out the whole reply wait. The mutex is still held, so no requester sees it taken.
    if (openedAs != stSlot.replyEvent) SayLine(L"opened the reply event of slot %lu as %s", dwSlot, openedAs.c_str());
    // One line per answer with what a reader checks: who asked, from which session, how its
    // reply event was reached and what became of the file. The target comes last but one,
    // and may hold spaces.
    DWORD dwSession = 0;
    std::wstring session = ProcessIdToSessionId(stSlot.dwRequester, &dwSession) ? std::to_wstring(dwSession) : L"?";
    SayLine(L"served slot=%lu pid=%lu session=%s own-session=%lu reply=%s target=%s result=%s", dwSlot,
            stSlot.dwRequester, session.c_str(), m_dwOwnSession, openedAs.c_str(), stSlot.target.c_str(),
            stSlot.bEncrypted ? L"encrypted" : L"not-encrypted");
    SayLine(L"answered slot %lu", dwSlot);
    SetEvent(hReply.Get());
    Release(dwSlot);
    return true;
}

void CRequestDuty::Release(DWORD dwSlot)
{
    if (m_stOptions.bKeepSlots) {
        m_aSlots[dwSlot].nState = SLOT_KEPT;
        return;
    }
    m_aSlots[dwSlot] = STakenSlot();
    // The texts go with the request, the reply event's name first: a requester that ends
    // between its claim and its fill leaves the slot claimed, and it must not name this
    // request again.
    void* pArea = m_clsArea.Get();
    for (const SEncAreaField* pField :
         {&ENC_FIELD_REPLY_EVENT, &ENC_FIELD_TARGET_PATH, &ENC_FIELD_HOST_PROCESS, &ENC_FIELD_SLOT_EXTRA}) {
        volatile wchar_t* pszText = EncSlotText(pArea, *pField, dwSlot);
        for (DWORD i = 0; i < pField->cElements; ++i) pszText[i] = L'\0';
    }
    *EncSlotDword(pArea, ENC_FIELD_SLOT_STATUS, dwSlot) = 0;
    *EncSlotDword(pArea, ENC_FIELD_SLOT_STATE, dwSlot) = ENC_SLOT_FREE;
}
