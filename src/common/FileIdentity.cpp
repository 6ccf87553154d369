#include "common/FileIdentity.h"

#include <string.h>

namespace {

// GetFileInformationByHandleEx's class and result for the 128-bit id, as documented; the
// headers of the oldest system the library loads on do not declare them.
const int FILE_ID_INFO_CLASS = 18;
struct SFileIdInfo {
    ULONGLONG ullVolumeSerialNumber;
    BYTE abFileId[16];
};

typedef BOOL(WINAPI* PFN_GET_FILE_INFORMATION_BY_HANDLE_EX)(HANDLE, int, LPVOID, DWORD);

}  // namespace

bool ReadFileIdentity(HANDLE hFile, SFileIdentity* pstIdentity)
{
    memset(pstIdentity, 0, sizeof(*pstIdentity));
    // Looked up by name: Windows XP and Server 2003 do not have it, and Vista and 7 refuse
    // the class.
    HMODULE hKernel = GetModuleHandleW(L"kernel32.dll");
    PFN_GET_FILE_INFORMATION_BY_HANDLE_EX pfnGetInfoEx =
        hKernel == NULL ? NULL
                        : reinterpret_cast<PFN_GET_FILE_INFORMATION_BY_HANDLE_EX>(
                              reinterpret_cast<void*>(GetProcAddress(hKernel, "GetFileInformationByHandleEx")));
    SFileIdInfo stWide;
    if (pfnGetInfoEx != NULL && pfnGetInfoEx(hFile, FILE_ID_INFO_CLASS, &stWide, sizeof(stWide))) {
        pstIdentity->bWide = true;
        pstIdentity->ullWideVolume = stWide.ullVolumeSerialNumber;
        memcpy(pstIdentity->abWideId, stWide.abFileId, sizeof(pstIdentity->abWideId));
    }
    BY_HANDLE_FILE_INFORMATION stInfo;
    if (GetFileInformationByHandle(hFile, &stInfo)) {
        pstIdentity->bIndex = true;
        pstIdentity->dwVolume = stInfo.dwVolumeSerialNumber;
        pstIdentity->dwIndexHigh = stInfo.nFileIndexHigh;
        pstIdentity->dwIndexLow = stInfo.nFileIndexLow;
    }
    return pstIdentity->bWide || pstIdentity->bIndex;
}

FileIdentityMatch CompareFileIdentities(const SFileIdentity& stFirst, const SFileIdentity& stSecond)
{
    if (stFirst.bWide && stSecond.bWide) {
        const bool bSame = stFirst.ullWideVolume == stSecond.ullWideVolume &&
                           memcmp(stFirst.abWideId, stSecond.abWideId, sizeof(stFirst.abWideId)) == 0;
        return bSame ? IDENTITY_SAME : IDENTITY_DIFFERENT;
    }
    if (stFirst.bIndex && stSecond.bIndex) {
        const bool bSame = stFirst.dwVolume == stSecond.dwVolume && stFirst.dwIndexHigh == stSecond.dwIndexHigh &&
                           stFirst.dwIndexLow == stSecond.dwIndexLow;
        return bSame ? IDENTITY_SAME : IDENTITY_DIFFERENT;
    }
    return IDENTITY_UNKNOWN;
}
