// The five exported functions. Each holds the call lock for its whole length, so only
// one of them runs at a time in the process.
#include "agent/EncryptRequest.h"
#include "agent/FileInUseEvent.h"
#include "common/Handles.h"
#include "common/IfStatus.h"
#include "common/Log.h"
#include "common/PathSplit.h"
#include "common/UpperCase.h"
#include "filetype/DrmFileType.h"
#include "filetype/LongPathOpen.h"
#include "interface/CallLock.h"
#include "interface/MarkerEvents.h"
#include "policy/AdeRefresh.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

namespace {

// The ADE refresh runs on the first zmrIFF05 of the process: a policy changed later is
// seen only by a new process. Only while none could be loaded from an existing store is it
// tried again, at most once a minute.
CAdeListGate g_clsAdeListGate;

void SetStatus(DWORD* pdwStatus, IfStatus dwStatus)
{
    if (pdwStatus != NULL) *pdwStatus = dwStatus;
}

// Whether the extension of the path's final component as Windows resolves it is in the
// ADE list: IFERR_SUCCESS, IFERR_NO_EXTENSION or IFERR_NOT_TARGET.
IfStatus CheckListedExtension(const wchar_t* pszPath)
{
    // From the final component, however long the path: a deep folder hides no extension.
    size_t cchExt = 0;
    const wchar_t* pszExt = FindFinalExtension(pszPath, &cchExt);
    if (pszExt == NULL || cchExt == 0) return IFERR_NO_EXTENSION;
    // Its one dot is its first character and every listed entry begins with a dot, so a
    // match lies within one entry (at most 259 characters) and its ";": a longer
    // extension is listed nowhere.
    const size_t cchMatchable = POLICY_ENTRY_MAX_CCH + 1;
    if (cchExt > cchMatchable) return IFERR_NOT_TARGET;
    // One fixed mapping: neither the user's locale nor the log's switch decides what is encrypted.
    wchar_t szExt[cchMatchable + 1];
    if (UpperCaseInvariant(pszExt, static_cast<int>(cchExt), szExt, cchMatchable + 1) == 0) return IFERR_NOT_TARGET;
    // A plain substring search: the start of a listed extension counts too.
    return wcsstr(g_wszTmpFileExt.GetChars(), szExt) != NULL ? IFERR_SUCCESS : IFERR_NOT_TARGET;
}

// CheckListedExtension for the long name of the file that the first cchResolved characters
// of the path name; for the path itself when no long name can be had (no such file, a
// failed allocation).
IfStatus CheckListedExtensionOfLongName(const wchar_t* pszPath, size_t cchResolved)
{
    CHeapBlock<wchar_t> clsResolved(cchResolved + 1);
    if (clsResolved.Get() == NULL) return CheckListedExtension(pszPath);
    memcpy(clsResolved.Get(), pszPath, cchResolved * sizeof(wchar_t));
    DWORD cchLong = GetLongPathNameW(clsResolved.Get(), NULL, 0);
    if (cchLong == 0) return CheckListedExtension(pszPath);
    CHeapBlock<wchar_t> clsLong(cchLong);
    DWORD cchWritten = clsLong.Get() != NULL ? GetLongPathNameW(clsResolved.Get(), clsLong.Get(), cchLong) : 0;
    return CheckListedExtension(cchWritten > 0 && cchWritten < cchLong ? clsLong.Get() : pszPath);
}

// Whether the source's extension is in the ADE list. The file that the copy reads is the one
// Windows resolves the path to, so the extension is that file's: "src.doc ", "src.doc." and
// "src.doc::$DATA" all name src.doc. An existing file named by a short name answers by its
// long name, so an 8.3 short name answers as the long one. Only a name that may be a short
// one is looked up: the look-up reads the folders, which costs milliseconds under the call lock.
IfStatus CheckAdeTarget(const wchar_t* pszSource)
{
    size_t cchResolved = ResolvedPathLength(pszSource);
    if (MayBeGeneratedShortName(pszSource, cchResolved)) return CheckListedExtensionOfLongName(pszSource, cchResolved);
    return CheckListedExtension(pszSource);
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
    // A long path is tested as the recognition opens it: in the "\\?\" form where the
    // ordinary one fails.
    if (pszPath != NULL && pszPath[0] != L'\0' && GetFileAttributesForLongPath(pszPath) != INVALID_FILE_ATTRIBUTES) {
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

// As zmrIFF02 for a source whose extension the ADE policy lists; IFERR_NO_EXTENSION or
// IFERR_NOT_TARGET, with no event and no copy, for any other; IFERR_POLICY_UNAVAILABLE, with
// no event and no copy, for a source with an extension while the agent's store exists but
// no list could be loaded from it.
extern "C" int WINAPI zmrIFF05(const wchar_t* pszSource, const wchar_t* pszDestination, DWORD* pdwStatus)
{
    IfStatus dwResult;
    {
        CCallLockScope lock;
        CloseEventSlot(&g_hCallEventSlot);
        BOOL bListReady = g_clsAdeListGate.Ensure(GetTickCount(), ADE_RETRY_INTERVAL_MS);
        dwResult = CheckAdeTarget(pszSource);
        // Without an extension nothing can be a target; anything else may be one.
        if (!bListReady && dwResult != IFERR_NO_EXTENSION) dwResult = IFERR_POLICY_UNAVAILABLE;
        if (dwResult == IFERR_SUCCESS) {
            CreateFileInUseEvent(pszSource, &g_hCallEventSlot);  // the agent may see the source in use
            dwResult = SUB_EncryptFile(pszSource, pszDestination);
            WriteLog(LOG_INFO, L"hRes :: %d", static_cast<int>(dwResult));
            CloseEventSlot(&g_hCallEventSlot);
        }
    }
    SetStatus(pdwStatus, dwResult);
    return dwResult == IFERR_SUCCESS ? 1 : 0;
}
