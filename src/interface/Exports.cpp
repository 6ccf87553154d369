// The five exported functions. Each holds the call lock for its whole length, so only
// one of them runs at a time in the process.
#include "agent/EncryptRequest.h"
#include "agent/FileInUseEvent.h"
#include "common/Handles.h"
#include "common/Log.h"
#include "filetype/DrmFileType.h"
#include "interface/CallLock.h"
#include "interface/EventSlot.h"
#include "interface/IfStatus.h"

#include <windows.h>

namespace {

// The file-in-use event held for the length of one zmrIFF01, zmrIFF02 or zmrIFF05 call.
HANDLE g_hCallEventSlot = NULL;

// The marker opened by zmrIFF03 and closed by zmrIFF04; it outlives the call that opened it.
HANDLE g_hMarkerEventSlot = NULL;

void SetStatus(DWORD* pdwStatus, IfStatus dwStatus)
{
    if (pdwStatus != NULL) *pdwStatus = dwStatus;
}

}  // namespace

extern "C" int WINAPI zmrIFF01(const wchar_t* pszPath)
{
    WriteLog(LOG_INFO, L"zmrIFF01 start");
    CCallLockScope lock;
    CloseEventSlot(&g_hCallEventSlot);

    // Before the path is tested: a file that does not exist still gets its event.
    CreateFileInUseEvent(pszPath, &g_hCallEventSlot);

    int nResult = 0;
    if (pszPath != NULL && pszPath[0] != L'\0' && GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES) {
        CIFDrmFileType clsDrmFileType;
        nResult = clsDrmFileType.GetDrmFileType(pszPath) != DRMFT_NONE ? 1 : 0;
    }

    CloseEventSlot(&g_hCallEventSlot);
    return nResult;
}

// The status is written after the lock is released, on success too (IFERR_SUCCESS).
extern "C" int WINAPI zmrIFF02(const wchar_t* pszSource, const wchar_t* pszDestination, DWORD* pdwStatus)
{
    IfStatus dwResult;
    {
        CCallLockScope lock;
        CloseEventSlot(&g_hCallEventSlot);
        CreateFileInUseEvent(pszSource, &g_hCallEventSlot);  // the agent may see the source in use
        dwResult = SUB_EncryptFile(pszSource, pszDestination);
        CloseEventSlot(&g_hCallEventSlot);
    }
    SetStatus(pdwStatus, dwResult);
    return dwResult == IFERR_SUCCESS ? 1 : 0;
}

// The status is written only on failure.
extern "C" int WINAPI zmrIFF03(DWORD dwTick, const wchar_t* pszPath, DWORD* pdwStatus)
{
    CCallLockScope lock;
    // A marker that zmrIFF04 never closed ends here, whatever happens next.
    CloseEventSlot(&g_hMarkerEventSlot);

    if (!IsWithinMarkerWindow(dwTick, GetTickCount())) {
        SetStatus(pdwStatus, IFERR_EXPIRED);
        return 0;
    }
    if (!CreateFileInUseEvent(pszPath, &g_hMarkerEventSlot) || !CHandle::IsHeld(g_hMarkerEventSlot)) {
        SetStatus(pdwStatus, IFERR_FAILED);
        return 0;
    }
    return 1;
}

// The status is written only on failure; outside the window the marker stays open.
extern "C" int WINAPI zmrIFF04(DWORD dwTick, DWORD* pdwStatus)
{
    CCallLockScope lock;
    if (!CHandle::IsHeld(g_hMarkerEventSlot)) {
        SetStatus(pdwStatus, IFERR_FAILED);
        return 0;
    }
    if (!IsWithinMarkerWindow(dwTick, GetTickCount())) {
        SetStatus(pdwStatus, IFERR_EXPIRED);
        return 0;
    }
    CloseEventSlot(&g_hMarkerEventSlot);
    return 1;
}

// Not working yet: answers 0 with IFERR_FAILED until the policy is in.
extern "C" int WINAPI zmrIFF05(const wchar_t*, const wchar_t*, DWORD* pdwStatus)
{
    CCallLockScope lock;
    SetStatus(pdwStatus, IFERR_FAILED);
    return 0;
}
