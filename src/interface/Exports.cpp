// The five exported functions. Each holds the call lock for its whole length, so only
// one of them runs at a time in the process.
#include "common/Log.h"
#include "filetype/DrmFileType.h"
#include "interface/CallLock.h"
#include "interface/IfStatus.h"

#include <windows.h>

namespace {

// The file-in-use event held for the length of one zmrIFF01, zmrIFF02 or zmrIFF05 call.
HANDLE g_hCallEventSlot = NULL;

void CloseEventSlot(HANDLE* phSlot)
{
    if (*phSlot != NULL && *phSlot != INVALID_HANDLE_VALUE) CloseHandle(*phSlot);
    *phSlot = NULL;
}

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

    // The file-in-use event for pszPath is opened into g_hCallEventSlot here, before the
    // path is tested, once the marker events exist.

    int nResult = 0;
    if (pszPath != NULL && pszPath[0] != L'\0' && GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES) {
        CIFDrmFileType clsDrmFileType;
        nResult = clsDrmFileType.GetDrmFileType(pszPath) != DRMFT_NONE ? 1 : 0;
    }

    CloseEventSlot(&g_hCallEventSlot);
    return nResult;
}

// Not working yet: these answer 0 with IFERR_FAILED until the agent channel, the
// marker events and the policy are in.
extern "C" int WINAPI zmrIFF02(const wchar_t*, const wchar_t*, DWORD* pdwStatus)
{
    CCallLockScope lock;
    SetStatus(pdwStatus, IFERR_FAILED);
    return 0;
}

extern "C" int WINAPI zmrIFF03(DWORD, const wchar_t*, DWORD* pdwStatus)
{
    CCallLockScope lock;
    SetStatus(pdwStatus, IFERR_FAILED);
    return 0;
}

extern "C" int WINAPI zmrIFF04(DWORD, DWORD* pdwStatus)
{
    CCallLockScope lock;
    SetStatus(pdwStatus, IFERR_FAILED);
    return 0;
}

extern "C" int WINAPI zmrIFF05(const wchar_t*, const wchar_t*, DWORD* pdwStatus)
{
    CCallLockScope lock;
    SetStatus(pdwStatus, IFERR_FAILED);
    return 0;
}
