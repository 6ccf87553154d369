// zedctl check FILE...: asks the DLL's zmrIFF01, as an add-in would, whether each file
// starts with a recognised DRM header.
#include "Zedctl.h"

#include "ZedDllBinding.h"

#include <wchar.h>

namespace {

// Paths longer than this are not padded for the verdict column.
const size_t CHECK_COLUMN_MAX_CCH = 48;

const wchar_t* Verdict(const CZedDll& clsDll, const wchar_t* pszPath)
{
    if (clsDll.pfnIFF01(pszPath) == 1) return L"protected (DRM header)";
    // zmrIFF01 answers 0 for a missing file too; tell that case apart for people.
    if (GetFileAttributesW(pszPath) == INVALID_FILE_ATTRIBUTES) {
        DWORD dwError = GetLastError();
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND || dwError == ERROR_INVALID_NAME)
            return L"not found";
    }
    return L"not protected";
}

}  // namespace

int CmdCheck(int argc, wchar_t** argv)
{
    if (argc < 1) return UsageError(L"check", L"missing FILE operand");

    CZedDll clsDll;
    if (!LoadZedDll(&clsDll)) return ZEDCTL_EXIT_FAILED;

    size_t cchColumn = 0;
    for (int i = 0; i < argc; ++i) {
        size_t cch = wcslen(argv[i]);
        if (cch <= CHECK_COLUMN_MAX_CCH && cch > cchColumn) cchColumn = cch;
    }
    for (int i = 0; i < argc; ++i) {
        std::wstring line = argv[i];
        if (line.size() < cchColumn) line.append(cchColumn - line.size(), L' ');
        OutLine(line + L"  " + Verdict(clsDll, argv[i]));
    }
    return ZEDCTL_EXIT_OK;
}
