/*
 * Retries an open or an attribute query with the extended-length form of the path.
 * ClassifyForRetry decides for both functions which paths qualify, then BuildExtendedLengthPath
 * writes the prefixed copy into a heap block that lasts until the function returns.
 * CreateFileForLongPath expects the ordinary open to have failed already, whereas
 * GetFileAttributesForLongPath makes the ordinary attempt itself.
 */
#include "filetype/LongPathOpen.h"

#include "common/ExtendedPath.h"
#include "common/Handles.h"
#include "common/Log.h"
#include "common/SafeStr.h"
#include "filetype/DrmFileType.h"

namespace {

// Four prefix characters and the terminator leave room for 515; paths of 516 to 519 pass
// ClassifyForRetry and are left to BuildExtendedLengthPath to refuse.
const size_t LONG_PATH_MAX_CCH = 520;  // the prefixed form, terminator included
// The ordinary limit counts the terminator, so 259 characters still fit and 260 do not.
const size_t LONG_PATH_MIN_CCH = 260;

enum LongPathCandidate {
    LP_NOT_RETRIED,       // null, shorter than 260 or 520 characters and more: silently refused
    LP_ALREADY_PREFIXED,  // the "\\?\" form already
    LP_RETRIED,
};

LongPathCandidate ClassifyForRetry(const wchar_t* pszPath)
{
    if (pszPath == NULL) return LP_NOT_RETRIED;
    size_t cch = BoundedLength(pszPath, LONG_PATH_MAX_CCH);
    // Length is tested before the prefix, so a prefixed path of 100 characters is LP_NOT_RETRIED
    // and draws no log message.
    if (cch >= LONG_PATH_MAX_CCH || cch < LONG_PATH_MIN_CCH) return LP_NOT_RETRIED;
    if (IsExtendedLengthPath(pszPath)) return LP_ALREADY_PREFIXED;
    return LP_RETRIED;
}

}  // namespace

HANDLE CreateFileForLongPath(const wchar_t* pszPath)
{
    static const wchar_t szRoutine[] = L"CreateFileForLongPath";
    LongPathCandidate nCandidate = ClassifyForRetry(pszPath);
    if (nCandidate == LP_NOT_RETRIED) return INVALID_HANDLE_VALUE;
    if (nCandidate == LP_ALREADY_PREFIXED) {
        WriteLog(LOG_INFO, L"[%s(%u)] Skip to retry to open \"%s\" due to a long path", szRoutine, 3897u, pszPath);
        return INVALID_HANDLE_VALUE;
    }

    CHeapBlock<wchar_t> blkPath(LONG_PATH_MAX_CCH + 1);
    wchar_t* pszPrefixed = blkPath.Get();
    if (pszPrefixed == NULL) {
        WriteLog(LOG_INFO, L"[%s(%u)] Out of memory", szRoutine, 3906u);
        return INVALID_HANDLE_VALUE;
    }

    HRESULT hr = BuildExtendedLengthPath(pszPrefixed, LONG_PATH_MAX_CCH, pszPath);
    if (FAILED(hr)) {
        WriteLog(LOG_INFO, L"[%s(%u)] Invalid Device Name (HRESULT 0x%08x)", szRoutine, 3922u, hr);
        return INVALID_HANDLE_VALUE;
    }

    HANDLE hFile = CreateFileW(pszPrefixed, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               DRM_OPEN_FLAGS, NULL);
    if (hFile == INVALID_HANDLE_VALUE) {
        WriteLog(LOG_INFO, L"[%s(%u)] Invalid File Handle (Error 0x%08x)", szRoutine, 3933u, GetLastError());
    }
    return hFile;
}

DWORD GetFileAttributesForLongPath(const wchar_t* pszPath)
{
    DWORD dwAttributes = GetFileAttributesW(pszPath);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES || ClassifyForRetry(pszPath) != LP_RETRIED) return dwAttributes;

    // Taken before the allocation and the second query, either of which can replace it.
    const DWORD dwPlainError = GetLastError();
    CHeapBlock<wchar_t> blkPath(LONG_PATH_MAX_CCH + 1);
    if (blkPath.Get() != NULL && SUCCEEDED(BuildExtendedLengthPath(blkPath.Get(), LONG_PATH_MAX_CCH, pszPath))) {
        dwAttributes = GetFileAttributesW(blkPath.Get());
        if (dwAttributes != INVALID_FILE_ATTRIBUTES) return dwAttributes;
    }
    SetLastError(dwPlainError);
    return INVALID_FILE_ATTRIBUTES;
}
