#include "agent/EncryptRequest.h"

#include "agent/AgentPresence.h"
#include "agent/EncRequestArea.h"
#include "agent/EventSecurity.h"
#include "common/Handles.h"
#include "common/HostProcessName.h"
#include "common/Log.h"
#include "common/SafeStr.h"

#include <string.h>
#include <wchar.h>

namespace {

bool IsEmptyPath(const wchar_t* lpszPath)
{
    return lpszPath == NULL || lpszPath[0] == L'\0';
}

// The first free slot, now claimed; ENC_SLOT_COUNT when every slot is taken. Only the
// agent frees a slot again.
DWORD ClaimFreeSlot(void* pArea)
{
    for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) {
        volatile DWORD* pdwState = EncSlotDword(pArea, ENC_FIELD_SLOT_STATE, dwSlot);
        if (*pdwState == ENC_SLOT_FREE) {
            *pdwState = ENC_SLOT_CLAIMED;
            return dwSlot;
        }
    }
    return ENC_SLOT_COUNT;
}

// Writes the request into the claimed slot, whose reply event already exists.
void FillSlot(void* pArea, DWORD dwSlot, const wchar_t* lpszDestination, const wchar_t* lpszEventName)
{
    CopyStringCut(EncSlotText(pArea, ENC_FIELD_TARGET_PATH, dwSlot), ENC_TARGET_PATH_MAX_CHARS + 1, lpszDestination);
    CopyStringCut(EncSlotText(pArea, ENC_FIELD_HOST_PROCESS, dwSlot), ENC_SLOT_TEXT_MAX_CHARS + 1, g_szHostProcessName);
    *EncSlotDword(pArea, ENC_FIELD_SLOT_STATUS, dwSlot) = 0;
    EncSlotText(pArea, ENC_FIELD_SLOT_EXTRA, dwSlot)[0] = L'\0';
    CopyStringCut(EncSlotText(pArea, ENC_FIELD_REPLY_EVENT, dwSlot), ENC_SLOT_TEXT_MAX_CHARS + 1, lpszEventName);
}

}  // namespace

BOOL FormatReplyEventName(DWORD dwProcessId, DWORD dwThreadId, DWORD dwTick, DWORD dwSlot, wchar_t* lpszEventName)
{
    // Signed on purpose: a tick count of 2^31 or more prints with a minus sign.
    return FormatMaxPath(lpszEventName, AGENT_REPLY_EVENT_FORMAT, AGENT_REPLY_EVENT_PREFIX,
                         static_cast<int>(dwProcessId), static_cast<int>(dwThreadId), static_cast<int>(dwTick),
                         static_cast<int>(dwSlot)) >= 0;
}

IfStatus SUB_EncryptFile(const wchar_t* lpszSource, const wchar_t* lpszDestination, DWORD dwReplyWaitMs,
                         CEventSecurity& clsSecurity)
{
    if (IsEmptyPath(lpszSource) || IsEmptyPath(lpszDestination) || lstrcmpiW(lpszSource, lpszDestination) == 0)
        return IFERR_INVALID_PARAM;
    // The slot holds no more, and a cut path could name another file, which the agent would
    // then encrypt in the caller's name.
    if (wcslen(lpszDestination) > ENC_TARGET_PATH_MAX_CHARS) return IFERR_INVALID_PARAM;
    if (GetFileAttributesW(lpszSource) == INVALID_FILE_ATTRIBUTES) return IFERR_FILE_NOT_FOUND;
    if (!IsAgentInstalled()) return IFERR_AGENT_MISSING;

    // An existing destination is overwritten; from here on the copy stays, whatever happens.
    if (!CopyFileW(lpszSource, lpszDestination, FALSE)) {
        WriteLog(LOG_ERROR, L"COPYFILE FAIL : %s -> %s(%d)", lpszSource, lpszDestination, GetLastError());
        return IFERR_FAILED;
    }

    CHandle hRequestEvent(OpenEventW(AGENT_REQUEST_EVENT_ACCESS, FALSE, AGENT_REQUEST_EVENT_NAME));
    if (!hRequestEvent.Holds()) {
        WriteLog(LOG_ERROR, L"OPEN EVENT FAIL : %s(%d)", AGENT_REQUEST_EVENT_NAME, GetLastError());
        return IFERR_FAILED;
    }
    CHandle hMutex(OpenMutexW(AGENT_REQUEST_MUTEX_ACCESS, FALSE, AGENT_REQUEST_MUTEX_NAME));
    if (!hMutex.Holds()) {
        WriteLog(LOG_ERROR, L"OPEN MUTEX FAIL : %s(%d)", AGENT_REQUEST_MUTEX_NAME, GetLastError());
        return IFERR_FAILED;
    }
    CHandle hMapFile(OpenFileMappingW(AGENT_REQUEST_AREA_ACCESS, FALSE, AGENT_REQUEST_AREA_NAME));
    if (!hMapFile.Holds()) {
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> hMapFile Open Error %d", GetLastError());
        return IFERR_FAILED;
    }
    CMappedView clsView(MapViewOfFile(hMapFile.Get(), AGENT_REQUEST_AREA_ACCESS, 0, 0, ENC_AREA_BYTES));
    if (clsView.Get() == NULL) {
        WriteLog(LOG_ERROR, L"SaveEncFile() -> lpIchfmMapPolicy Open Error %d", GetLastError());
        return IFERR_ENCRYPT_FAILED;
    }

    // Only this process's user, the system, administrators and application packages may
    // open the reply event, so that no other user's process can answer in the agent's place.
    // Built before a slot is claimed: a failure here leaves the area untouched.
    EventSecurityResult nSecurity = clsSecurity.Build();
    if (nSecurity == EVSEC_DESCRIPTOR_FAILED) {
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> InitializeSecurityDescriptor() fails! GetLastError=%d",
                 GetLastError());
        return IFERR_ENCRYPT_FAILED;
    }
    if (nSecurity == EVSEC_DACL_FAILED) {
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> SetSecurityDescriptorDacl() fails! GetLastError=%d", GetLastError());
        return IFERR_ENCRYPT_FAILED;
    }

    // No time limit, and the result does not matter: a mutex abandoned by a requester or
    // by the agent that died holding it is ours as well.
    WaitForSingleObject(hMutex.Get(), INFINITE);
    DWORD dwSlot = ClaimFreeSlot(clsView.Get());
    if (dwSlot == ENC_SLOT_COUNT) {
        clsView.Unmap();
        ReleaseMutex(hMutex.Get());
        WriteLog(LOG_INFO, L"SUB_EncryptFile() -> STACK OVERFLOW!!!!!!!!!!!!!!!!!");
        return IFERR_ENCRYPT_FAILED;
    }

    // The reply event is ours alone before the slot names it: an event of that name made by
    // another process first would let that process answer for a file never encrypted. It
    // exists before the agent is told, so an answer that comes before the wait below stays
    // in it until the wait sees it.
    wchar_t szReplyEvent[REPLY_EVENT_NAME_CCH];
    memset(szReplyEvent, 0, sizeof(szReplyEvent));
    FormatReplyEventName(GetCurrentProcessId(), GetCurrentThreadId(), GetTickCount(), dwSlot, szReplyEvent);
    CHandle hReplyEvent(CreateEventW(clsSecurity.GetAttributes(), FALSE, FALSE, szReplyEvent));
    DWORD dwCreateError = GetLastError();
    if (!hReplyEvent.Holds() || dwCreateError == ERROR_ALREADY_EXISTS) {
        hReplyEvent.Close();
        *EncSlotDword(clsView.Get(), ENC_FIELD_SLOT_STATE, dwSlot) = ENC_SLOT_FREE;
        clsView.Unmap();
        ReleaseMutex(hMutex.Get());
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> Create Event Error %d", dwCreateError);
        return IFERR_ENCRYPT_FAILED;
    }
    FillSlot(clsView.Get(), dwSlot, lpszDestination, szReplyEvent);
    ReleaseMutex(hMutex.Get());
    clsView.Unmap();
    SetEvent(hRequestEvent.Get());  // the slot is the agent's now

    IfStatus dwResult = IFERR_ENCRYPT_FAILED;
    if (WaitForSingleObjectEx(hReplyEvent.Get(), dwReplyWaitMs, FALSE) == WAIT_OBJECT_0) {
        WriteLog(LOG_INFO, L"SUB_EncryptFile() -> Encrypt Success !!!!! %s", lpszDestination);
        dwResult = IFERR_SUCCESS;
    } else {
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> Encrypt Error !!!!! %s", lpszDestination);
    }

    // A later answer reaches nobody: the reply event ends with the last handle.
    hReplyEvent.Close();
    hMapFile.Close();
    hRequestEvent.Close();
    hMutex.Close();
    return dwResult;
}
