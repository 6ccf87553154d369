#include "filetype/DrmFileType.h"

#include "common/Handles.h"
#include "common/Log.h"
#include "common/SehGuard.h"
#include "filetype/LongPathOpen.h"

#include <string.h>
#include <wchar.h>

namespace {

// cbLength is explicit because one signature contains a zero byte, where strlen would stop. It
// must not exceed DRM_HEADER_BYTES, since memcmp gets no other bound.
struct SDrmSignature {
    DWORD cbLength;
    const char* pBytes;
    DrmFileType nType;
};

// Tried in this order; the first match wins.
const SDrmSignature g_staSignatures[] = {
#define DRM_SIGNATURE(name, sample, bytes, type) {sizeof(bytes) - 1, bytes, type},
#include "filetype/DrmSignatures.inc"
#undef DRM_SIGNATURE
};

// No header reaches past the bytes that are mapped.
#define DRM_SIGNATURE(name, sample, bytes, type) static_assert(sizeof(bytes) - 1 <= DRM_HEADER_BYTES, name);
#include "filetype/DrmSignatures.inc"
#undef DRM_SIGNATURE

// Nothing reads it: it only makes the compiler keep the read that pages the header in.
volatile DWORD g_dwCheckReadSink;

void ReadFirstWord(void* pContext)
{
    g_dwCheckReadSink = *static_cast<const volatile DWORD*>(pContext);
}

// The last dot of the whole path decides: "a.pst" matches in either case, "a.pst.bak" does not,
// nor does "x.pst\file", whose tail is ".pst\file".
bool HasPstExtension(const wchar_t* pszPath)
{
    const wchar_t* pDot = wcsrchr(pszPath, L'.');
    return pDot != NULL && _wcsicmp(pDot, L".PST") == 0;
}

}  // namespace

DrmFileType MatchDrmSignature(const BYTE* pHeader)
{
    for (const SDrmSignature& stSig : g_staSignatures) {
        if (memcmp(pHeader, stSig.pBytes, stSig.cbLength) == 0) return stSig.nType;
    }
    return DRMFT_NONE;
}

BOOL CheckRead(const void* pView, const wchar_t* pszPath)
{
    if (RunGuarded(EXCEPTION_IN_PAGE_ERROR, ReadFirstWord, const_cast<void*>(pView))) return TRUE;
    // %IX: the address at its full width, 32 or 64 bits.
    WriteLog(LOG_ERROR, L"__try __except - CheckRead FAIL!!!(%IX) [%s] (%d) ", reinterpret_cast<UINT_PTR>(pView),
             pszPath, static_cast<int>(EXCEPTION_IN_PAGE_ERROR));
    return FALSE;
}

DrmFileType CIFDrmFileType::GetDrmFileType(const wchar_t* pszPath)
{
    if (pszPath == NULL || pszPath[0] == L'\0') return DRMFT_NONE;
    if (HasPstExtension(pszPath)) return DRMFT_NONE;  // mail stores are never opened

    CHandle hFile(CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              DRM_OPEN_FLAGS, NULL));
    if (!hFile.Holds()) {
        // Kept because the second attempt can overwrite it: the caller is to see why the ordinary
        // open failed.
        DWORD dwOpenError = GetLastError();
        hFile.Reset(CreateFileForLongPath(pszPath));
        if (!hFile.Holds()) {
            SetLastError(dwOpenError);
            return DRMFT_NONE;
        }
    }

    DWORD dwSizeHigh = 0;
    DWORD dwSizeLow = GetFileSize(hFile.Get(), &dwSizeHigh);
    // A read-only mapping cannot be larger than its file. A file of 42 bytes stops here; one of 4
    // GB plus 10 bytes has a low part of 10 but a high part of 1, and goes on.
    if (dwSizeLow < DRM_HEADER_BYTES && dwSizeHigh == 0) return DRMFT_NONE;

    CHandle hMapping(CreateFileMappingW(hFile.Get(), NULL, PAGE_READONLY, 0, DRM_HEADER_BYTES, NULL));
    if (!hMapping.Holds()) return DRMFT_NONE;

    CMappedView vwHeader(MapViewOfFile(hMapping.Get(), FILE_MAP_READ, 0, 0, DRM_HEADER_BYTES));
    if (vwHeader.Get() == NULL) return DRMFT_NONE;

    if (!CheckRead(vwHeader.Get(), pszPath)) return DRMFT_NONE;
    return MatchDrmSignature(static_cast<const BYTE*>(vwHeader.Get()));
}
