#include "agent/EncryptRequest.h"

#include "agent/AgentPresence.h"
#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "agent/EventSecurity.h"
#include "agent/RequestPaths.h"
#include "agent/ServicePath.h"
#include "common/FileAttributes.h"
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
            // A free slot may still hold the texts of an answered request. The name goes
            // before the claim, and FillSlot writes it last, so a host that ends anywhere in
            // between leaves a free slot or a claimed one without a name, which the agent
            // refuses; never a claimed one naming an earlier request. Volatile, so that the
            // compiler keeps the order.
            volatile wchar_t* pszReply = EncSlotText(pArea, ENC_FIELD_REPLY_EVENT, dwSlot);
            for (DWORD i = 0; i < ENC_FIELD_REPLY_EVENT.cElements; ++i) pszReply[i] = L'\0';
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

// How often a request that found every slot taken looks again.
const DWORD FREE_SLOT_RETRY_MS = 50;

// Clears dwClear on an existing file; true when nothing had to be cleared, or it was.
bool ClearAttributes(const CRequestPath& clsPath, DWORD dwClear)
{
    DWORD dwSet = AttributesWithout(clsPath.Attributes(), dwClear);
    return dwSet == 0 || clsPath.SetAttributes(dwSet) != FALSE;
}

// What remains of a wait of dwBoundMs that began at dwStart; 0 once it is over.
DWORD RemainingMs(DWORD dwStart, DWORD dwBoundMs)
{
    DWORD dwElapsed = GetTickCount() - dwStart;
    return dwElapsed >= dwBoundMs ? 0 : dwBoundMs - dwElapsed;
}

enum SlotClaim {
    CLAIM_TAKEN,          // a slot is claimed, the mutex is held
    CLAIM_MUTEX_TIMEOUT,  // the mutex stayed taken for the whole bound; nothing written
    CLAIM_MUTEX_FAILED,   // the wait for the mutex failed; nothing written
    CLAIM_AREA_FULL,      // every slot stayed taken until the bound; nothing written
};

// Takes the mutex and claims the first free slot, within dwPlaceWaitMs in all. When every
// slot is taken it lets the mutex go, so that the agent and other requesters can work, and
// tries again. Once the area was seen full, running out of time counts as a full area,
// also when it ends in a wait for the mutex. Only on CLAIM_TAKEN is the mutex held on return.
SlotClaim ClaimSlotWithin(HANDLE hMutex, void* pArea, DWORD dwPlaceWaitMs, DWORD* pdwSlot)
{
    const DWORD dwStart = GetTickCount();
    bool bFoundFull = false;
    for (;;) {
        // An abandoned mutex, left by a requester or an agent that died holding it, is ours.
        DWORD dwWait = WaitForSingleObject(hMutex, RemainingMs(dwStart, dwPlaceWaitMs));
        if (dwWait == WAIT_TIMEOUT) return bFoundFull ? CLAIM_AREA_FULL : CLAIM_MUTEX_TIMEOUT;
        if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return CLAIM_MUTEX_FAILED;
        *pdwSlot = ClaimFreeSlot(pArea);
        if (*pdwSlot != ENC_SLOT_COUNT) return CLAIM_TAKEN;
        ReleaseMutex(hMutex);

        bFoundFull = true;
        DWORD dwLeft = RemainingMs(dwStart, dwPlaceWaitMs);
        if (dwLeft == 0) return CLAIM_AREA_FULL;
        Sleep(dwLeft < FREE_SLOT_RETRY_MS ? dwLeft : FREE_SLOT_RETRY_MS);
    }
}

// Creates the reply event of the claimed slot, ours alone, and leaves its name in
// lpszEventName; holds nothing on failure, with the failing call's error in *pdwError. GetTickCount
// moves in steps of 10 to 16 ms, so the agent may still hold the event of this thread's
// previous request on the same slot in the same tick: then the next tick values are tried.
// The tick is only a part of the name, which the agent reads from the slot.
CHandle CreateReplyEvent(CEventSecurity& clsSecurity, DWORD dwSlot, wchar_t* lpszEventName, DWORD* pdwError)
{
    const DWORD dwTick = GetTickCount();
    for (DWORD dwTry = 0; dwTry < REPLY_EVENT_NAME_TRIES; ++dwTry) {
        memset(lpszEventName, 0, REPLY_EVENT_NAME_CCH * sizeof(wchar_t));
        FormatReplyEventName(GetCurrentProcessId(), GetCurrentThreadId(), dwTick + dwTry, dwSlot, lpszEventName);
        CHandle hEvent(CreateEventW(clsSecurity.GetAttributes(), FALSE, FALSE, lpszEventName));
        *pdwError = GetLastError();
        // An object of another kind under the name fails the creation: that is not ours to
        // get round.
        if (!hEvent.Holds() || *pdwError != ERROR_ALREADY_EXISTS) return hEvent;
    }
    return CHandle();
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
                         DWORD dwPlaceWaitMs, CEventSecurity& clsSecurity)
{
    if (IsEmptyPath(lpszSource) || IsEmptyPath(lpszDestination) || lstrcmpiW(lpszSource, lpszDestination) == 0)
        return IFERR_INVALID_PARAM;

    // Both made full: the agent resolves a relative path against its own current folder.
    // The source as given first (a device name such as NUL answers there, not as its full
    // path "\\.\NUL"), then, for a long one, through the "\\?\" form of its full path.
    CRequestPath clsSource, clsDestination;
    const bool bSourceResolved = clsSource.Resolve(lpszSource);
    if (GetFileAttributesW(lpszSource) == INVALID_FILE_ATTRIBUTES &&
        (!bSourceResolved || clsSource.Extended() == NULL || clsSource.Attributes() == INVALID_FILE_ATTRIBUTES))
        return IFERR_FILE_NOT_FOUND;
    if (!IsAgentInstalled()) return IFERR_AGENT_MISSING;
    // An app container's named objects live in its own directory, so the agent would never
    // find the reply event, and the agent's own objects are out of its reach.
    if (IsAppContainerProcess()) {
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> the host runs in an app container, which the agent cannot serve");
        return IFERR_FAILED;
    }

    // The slot holds no more than 518 characters, and a cut path could name another file,
    // which the agent would then encrypt in the caller's name. A device takes the copy
    // without a file to encrypt (NUL answered success), and a second spelling of the source
    // would have the copy fail onto the source, the caller's only copy.
    // The slot names the copy as the agent, a service in session 0, reaches it: not through
    // a SUBST or mapped drive of the user's session.
    CServicePath clsSlotPath;
    if (!bSourceResolved || !clsDestination.Resolve(lpszDestination) ||
        clsSlotPath.Translate(clsDestination.Full()) == SVCPATH_TOO_LONG ||
        clsSlotPath.Length() > ENC_TARGET_PATH_MAX_CHARS || CheckDestination(clsSource, clsDestination) != DEST_USABLE)
        return IFERR_INVALID_PARAM;
    if (clsSlotPath.Untranslated()) {
        WriteLog(LOG_ALERT,
                 L"SUB_EncryptFile() -> the agent gets the path as given, on a drive it may not see : %s(%d)",
                 clsSlotPath.Get(), clsSlotPath.Error());
    }

    // CopyFileW refuses to replace a read-only, hidden or system file, and hands the
    // source's read-only attribute to the copy, which the agent must write.
    ClearAttributes(clsDestination, COPY_BLOCKING_ATTRIBUTES);
    // An existing destination is overwritten; from here on the copy stays, whatever happens.
    if (!CopyRequestFile(clsSource, clsDestination)) {
        WriteLog(LOG_ERROR, L"COPYFILE FAIL : %s -> %s(%d)", clsSource.Full(), clsDestination.Full(), GetLastError());
        return IFERR_FAILED;
    }
    if (!ClearAttributes(clsDestination, FILE_ATTRIBUTE_READONLY)) {
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> the copy stays read-only : %s(%d)", clsDestination.Full(),
                 GetLastError());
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
    CEncAreaView clsView;
    CEncAreaView::Result nArea = clsView.Open(AGENT_REQUEST_AREA_ACCESS);
    if (nArea == CEncAreaView::AREA_NOT_OPENED) {
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> hMapFile Open Error %d", GetLastError());
        return IFERR_FAILED;
    }
    if (nArea == CEncAreaView::AREA_NOT_MAPPED) {
        WriteLog(LOG_ERROR, L"SaveEncFile() -> lpIchfmMapPolicy Open Error %d", GetLastError());
        return IFERR_ENCRYPT_FAILED;
    }

    // Only this process's user, the system and administrators may open the reply event, so
    // that no other user's process, and no sandboxed one, can answer in the agent's place.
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

    // The mutex is machine-wide: every user may wait on it and so own it, and this call holds
    // the host's call lock while it waits. A working agent holds it for moments, so the wait
    // shares the bound of the wait for a free slot: both wait for a place in the area.
    DWORD dwSlot = ENC_SLOT_COUNT;
    switch (ClaimSlotWithin(hMutex.Get(), clsView.Get(), dwPlaceWaitMs, &dwSlot)) {
        case CLAIM_TAKEN:
            break;
        case CLAIM_MUTEX_TIMEOUT:
            WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> Mutex Wait Timeout %u ms : %s", dwPlaceWaitMs,
                     AGENT_REQUEST_MUTEX_NAME);
            return IFERR_ENCRYPT_FAILED;
        case CLAIM_MUTEX_FAILED:
            WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> Mutex Wait Error %d : %s", GetLastError(),
                     AGENT_REQUEST_MUTEX_NAME);
            return IFERR_ENCRYPT_FAILED;
        case CLAIM_AREA_FULL:
            WriteLog(LOG_INFO, L"SUB_EncryptFile() -> STACK OVERFLOW!!!!!!!!!!!!!!!!!");
            return IFERR_ENCRYPT_FAILED;
    }

    // The reply event is ours alone before the slot names it: an event of that name made by
    // another process first would let that process answer for a file never encrypted. It
    // exists before the agent is told, so an answer that comes before the wait below stays
    // in it until the wait sees it.
    wchar_t szReplyEvent[REPLY_EVENT_NAME_CCH];
    DWORD dwCreateError = 0;
    CHandle hReplyEvent = CreateReplyEvent(clsSecurity, dwSlot, szReplyEvent, &dwCreateError);
    if (!hReplyEvent.Holds()) {
        *EncSlotDword(clsView.Get(), ENC_FIELD_SLOT_STATE, dwSlot) = ENC_SLOT_FREE;
        clsView.Unmap();
        ReleaseMutex(hMutex.Get());
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> Create Event Error %d", dwCreateError);
        return IFERR_ENCRYPT_FAILED;
    }
    FillSlot(clsView.Get(), dwSlot, clsSlotPath.Get(), szReplyEvent);
    ReleaseMutex(hMutex.Get());
    clsView.Unmap();
    SetEvent(hRequestEvent.Get());  // the slot is the agent's now

    IfStatus dwResult = IFERR_ENCRYPT_FAILED;
    if (WaitForSingleObjectEx(hReplyEvent.Get(), dwReplyWaitMs, FALSE) == WAIT_OBJECT_0) {
        WriteLog(LOG_INFO, L"SUB_EncryptFile() -> Encrypt Success !!!!! %s", clsDestination.Full());
        dwResult = IFERR_SUCCESS;
    } else {
        WriteLog(LOG_ERROR, L"SUB_EncryptFile() -> Encrypt Error !!!!! %s", clsDestination.Full());
    }

    // A later answer reaches nobody: the reply event ends with the last handle.
    hReplyEvent.Close();
    clsView.Close();
    hRequestEvent.Close();
    hMutex.Close();
    return dwResult;
}
