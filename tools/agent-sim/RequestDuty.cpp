// The stand-in's side of the encryption request channel. Everything it reads from a slot is
// bounded by the field's size: a requester may leave a text unterminated.
#include "RequestDuty.h"

#include "AgentSimNames.h"

#include "agent/EncRequestArea.h"
#include "common/DeRuzPath.h"
#include "common/SafeStr.h"

namespace {

const char PROGRAM_FILE_PLACEHOLDER[] = "agent-sim placeholder for a program file of the agent\r\n";

// Larger files are not encrypted (and so not answered): the stand-in reads a file whole.
const LONGLONG MAX_ENCRYPT_BYTES = 256LL * 1024 * 1024;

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

// The header, then the original bytes XOR-ed; ERROR_SUCCESS or the error of the failed step.
DWORD EncryptInPlace(const std::wstring& path)
{
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL));
    LARGE_INTEGER liSize;
    if (!hFile.Holds() || !GetFileSizeEx(hFile.Get(), &liSize)) return GetLastError();
    if (liSize.QuadPart > MAX_ENCRYPT_BYTES) return ERROR_FILE_TOO_LARGE;

    const DWORD cbHeader = sizeof(AGENT_SIM_DRM_HEADER) - 1;
    const DWORD cbOriginal = static_cast<DWORD>(liSize.QuadPart);
    std::string content(AGENT_SIM_DRM_HEADER, cbHeader);
    content.resize(cbHeader + cbOriginal);
    DWORD cbRead = 0;
    if (!ReadFile(hFile.Get(), &content[cbHeader], cbOriginal, &cbRead, NULL)) return GetLastError();
    if (cbRead != cbOriginal) return ERROR_READ_FAULT;
    for (size_t i = cbHeader; i < content.size(); ++i) content[i] = static_cast<char>(content[i] ^ AGENT_SIM_XOR_KEY);

    if (SetFilePointer(hFile.Get(), 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !WriteAll(hFile.Get(), content.data(), static_cast<DWORD>(content.size()))) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

}  // namespace

bool CRequestDuty::Start(const SAgentSimOptions& stOptions, HANDLE hStop)
{
    m_stOptions = stOptions;
    m_hStop = hStop;
    return !stOptions.bServe || (InstallProgramFiles() && CreateObjects());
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

bool CRequestDuty::CreateObjects()
{
    // Objects that a client still holds open from an earlier run are served as they are.
    m_hRequestEvent.Reset(CreateEventW(NULL, FALSE, FALSE, AGENT_REQUEST_EVENT_NAME));
    bool bFound = GetLastError() == ERROR_ALREADY_EXISTS;
    m_hMutex.Reset(CreateMutexW(NULL, FALSE, AGENT_REQUEST_MUTEX_NAME));
    bFound = bFound || GetLastError() == ERROR_ALREADY_EXISTS;
    m_hMapFile.Reset(
        CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ENC_AREA_BYTES, AGENT_REQUEST_AREA_NAME));
    bFound = bFound || GetLastError() == ERROR_ALREADY_EXISTS;
    if (m_hMapFile.Holds())
        m_clsArea.Reset(MapViewOfFile(m_hMapFile.Get(), AGENT_REQUEST_AREA_ACCESS, 0, 0, ENC_AREA_BYTES));
    if (!m_hRequestEvent.Holds() || !m_hMutex.Holds() || m_clsArea.Get() == NULL) {
        ErrorLine(L"cannot create the request event, mutex and area (error %lu)", GetLastError());
        m_hRequestEvent.Close();
        return false;
    }
    SayLine(L"%s the request event %s, mutex %s and area %s (%lu bytes)", bFound ? L"found" : L"created",
            AGENT_REQUEST_EVENT_NAME, AGENT_REQUEST_MUTEX_NAME, AGENT_REQUEST_AREA_NAME, ENC_AREA_BYTES);
    return true;
}

DWORD CRequestDuty::GetWaitMs() const
{
    DWORD dwNow = GetTickCount(), dwWaitMs = INFINITE;
    for (const STakenSlot& stSlot : m_aSlots) {
        if (stSlot.nState != SLOT_ANSWER_DUE) continue;
        DWORD dwAge = dwNow - stSlot.dwTakenTick;
        DWORD dwUntil = 0;
        if (dwAge < m_stOptions.dwAnswerDelayMs) {
            dwUntil = m_stOptions.dwAnswerDelayMs - dwAge;
        } else if (dwAge < AGENT_REPLY_WAIT_MS) {
            dwUntil = AGENT_REPLY_WAIT_MS - dwAge;  // the time to give up on a missing reply event
        }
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

    for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) {
        if (m_aSlots[dwSlot].nState == SLOT_NOT_TAKEN &&
            *EncSlotDword(m_clsArea.Get(), ENC_FIELD_SLOT_STATE, dwSlot) != ENC_SLOT_FREE) {
            Take(dwSlot);
        }
    }
    bool bAnswered = false;
    DWORD dwNow = GetTickCount();
    for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) {
        const STakenSlot& stSlot = m_aSlots[dwSlot];
        if (stSlot.nState == SLOT_ANSWER_DUE && dwNow - stSlot.dwTakenTick >= m_stOptions.dwAnswerDelayMs)
            bAnswered = Answer(dwSlot) || bAnswered;
    }
    if (bAnswered && m_stOptions.bExitHoldingMutex) {
        SayLine(L"exits while holding the request mutex");
        ExitProcess(AGENT_SIM_EXIT_OK);
    }
    ReleaseMutex(m_hMutex.Get());
}

void CRequestDuty::Take(DWORD dwSlot)
{
    void* pArea = m_clsArea.Get();
    std::wstring target = ReadSlotText(pArea, ENC_FIELD_TARGET_PATH, dwSlot);
    std::wstring replyEvent = ReadSlotText(pArea, ENC_FIELD_REPLY_EVENT, dwSlot);
    SayLine(L"took slot %lu: target \"%s\" host \"%s\" status %lu extra \"%s\" reply \"%s\"", dwSlot, target.c_str(),
            ReadSlotText(pArea, ENC_FIELD_HOST_PROCESS, dwSlot).c_str(),
            *EncSlotDword(pArea, ENC_FIELD_SLOT_STATUS, dwSlot),
            ReadSlotText(pArea, ENC_FIELD_SLOT_EXTRA, dwSlot).c_str(), replyEvent.c_str());

    if (m_stOptions.bExitOnRequest) {
        ReleaseMutex(m_hMutex.Get());
        SayLine(L"exits before answering slot %lu", dwSlot);
        ExitProcess(AGENT_SIM_EXIT_OK);
    }
    if (m_stOptions.bNoAnswer) {
        SayLine(L"leaves slot %lu unanswered (--no-answer)", dwSlot);
        Release(dwSlot);
        return;
    }
    // A failed encryption is not answered: the requester must not take the copy for protected.
    DWORD dwError = m_stOptions.bNoEncrypt ? ERROR_SUCCESS : EncryptInPlace(target);
    if (dwError != ERROR_SUCCESS) {
        SayLine(L"cannot encrypt %s (error %lu): leaves slot %lu unanswered", target.c_str(), dwError, dwSlot);
        Release(dwSlot);
        return;
    }
    m_aSlots[dwSlot].nState = SLOT_ANSWER_DUE;
    m_aSlots[dwSlot].dwTakenTick = GetTickCount();
    m_aSlots[dwSlot].replyEvent = replyEvent;
}

bool CRequestDuty::Answer(DWORD dwSlot)
{
    STakenSlot& stSlot = m_aSlots[dwSlot];
    CHandle hReply(OpenEventW(EVENT_MODIFY_STATE, FALSE, stSlot.replyEvent.c_str()));
    if (!hReply.Holds()) {
        // A requester that made its reply event only after filling the slot is served on a
        // later turn; one that gave up before its event existed, never: the next turn tries
        // again, until its wait is over too.
        if (GetTickCount() - stSlot.dwTakenTick < AGENT_REPLY_WAIT_MS) return false;
        SayLine(L"gives up slot %lu: no reply event %s", dwSlot, stSlot.replyEvent.c_str());
        Release(dwSlot);
        return false;
    }
    // Said and freed before the signal: when the requester has its answer, both are done.
    SayLine(L"answered slot %lu", dwSlot);
    Release(dwSlot);
    SetEvent(hReply.Get());
    return true;
}

void CRequestDuty::Release(DWORD dwSlot)
{
    if (m_stOptions.bKeepSlots) {
        m_aSlots[dwSlot].nState = SLOT_KEPT;
        return;
    }
    m_aSlots[dwSlot] = STakenSlot();
    *EncSlotDword(m_clsArea.Get(), ENC_FIELD_SLOT_STATE, dwSlot) = ENC_SLOT_FREE;
}
