// zedctl check FILE...: asks the DLL's zmrIFF01, as an add-in would, whether each file
// starts with a recognised DRM header. The exit code is the highest of the files' codes:
// protected 0, not protected 1, not found or unreadable 2.
#include "Zedctl.h"

#include "Json.h"
#include "ZedDllBinding.h"

#include <wchar.h>

namespace {

// Paths longer than this are not padded for the verdict column.
const size_t CHECK_COLUMN_MAX_CCH = 48;

struct SCheckVerdict {
    int nExit;
    const wchar_t* pszVerdict;  // "protected", "not protected", "not found", "unreadable"
    std::wstring detail;        // shown after the verdict; empty for most
};

SCheckVerdict Verdict(const CZedDll& clsDll, const wchar_t* pszPath)
{
    if (clsDll.pfnIFF01(pszPath) == 1) return {ZEDCTL_EXIT_OK, L"protected", L"DRM header"};
    // zmrIFF01 answers 0 for a missing or unreadable file too; tell those apart for people.
    DWORD dwAttributes = GetFileAttributesW(pszPath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        DWORD dwError = GetLastError();
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND || dwError == ERROR_INVALID_NAME)
            return {ZEDCTL_EXIT_NOT_FOUND, L"not found", L""};
        return {ZEDCTL_EXIT_NOT_FOUND, L"unreadable", ErrorText(dwError)};
    }
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) return {ZEDCTL_EXIT_NOT_FOUND, L"unreadable", L"a folder"};
    HANDLE hFile = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return {ZEDCTL_EXIT_NOT_FOUND, L"unreadable", ErrorText(GetLastError())};
    CloseHandle(hFile);
    return {ZEDCTL_EXIT_NOT_PROTECTED, L"not protected", L""};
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
    CJsonWriter clsJson;
    clsJson.Text(L"command", L"check").BeginArray(L"files");
    int nExit = ZEDCTL_EXIT_OK;
    for (int i = 0; i < argc; ++i) {
        SCheckVerdict stVerdict = Verdict(clsDll, argv[i]);
        if (stVerdict.nExit > nExit) nExit = stVerdict.nExit;
        std::wstring line = argv[i];
        if (line.size() < cchColumn) line.append(cchColumn - line.size(), L' ');
        line += std::wstring(L"  ") + stVerdict.pszVerdict;
        if (!stVerdict.detail.empty()) line += L" (" + stVerdict.detail + L")";
        TextLine(line);
        clsJson.BeginObject(NULL).Text(L"path", argv[i]).Text(L"verdict", stVerdict.pszVerdict);
        clsJson.Text(L"detail", stVerdict.detail).Number(L"exit", stVerdict.nExit).EndObject();
    }
    clsJson.EndArray().Number(L"exit", nExit);
    if (JsonRequested()) OutLine(clsJson.Finish());
    return nExit;
}
