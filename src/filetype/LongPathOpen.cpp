#include "filetype/LongPathOpen.h"

#include "common/Handles.h"
#include "common/Log.h"
#include "common/SafeStr.h"
#include "filetype/DrmFileType.h"

#include <string.h>

namespace {

const wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";
const size_t LONG_PATH_MAX_CCH = 520;
const size_t LONG_PATH_MIN_CCH = 260;

}  // namespace

HANDLE CreateFileForLongPath(const wchar_t* pszPath)
{
    static const wchar_t szRoutine[] = L"CreateFileForLongPath";
    if (pszPath == NULL) return INVALID_HANDLE_VALUE;

    size_t cch = BoundedLength(pszPath, LONG_PATH_MAX_CCH);
    if (cch >= LONG_PATH_MAX_CCH || cch < LONG_PATH_MIN_CCH) return INVALID_HANDLE_VALUE;

    if (memcmp(pszPath, LONG_PATH_PREFIX, 4 * sizeof(wchar_t)) == 0) {
        WriteLog(LOG_INFO, L"[%s(%u)] Skip to retry to open \"%s\" due to a long path", szRoutine, 3897u, pszPath);
        return INVALID_HANDLE_VALUE;
    }

    CHeapBlock<wchar_t> blkPath(LONG_PATH_MAX_CCH + 1);
    wchar_t* pszPrefixed = blkPath.Get();
    if (pszPrefixed == NULL) {
        WriteLog(LOG_INFO, L"[%s(%u)] Out of memory", szRoutine, 3906u);
        return INVALID_HANDLE_VALUE;
    }

    CopyStringCut(pszPrefixed, LONG_PATH_MAX_CCH, LONG_PATH_PREFIX);
    HRESULT hr = StringCchCatW(pszPrefixed, LONG_PATH_MAX_CCH, pszPath);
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
