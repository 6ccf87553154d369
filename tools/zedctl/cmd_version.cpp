// zedctl --version: this build's version and width, and the DLL that zedctl loads with the
// version its resource gives, so that a mismatched pair of files shows at once.
#include "Zedctl.h"

#include "ZedDllBinding.h"
#include "ZedVersion.h"

#include <vector>

namespace {

// The FileVersion text of a file's version resource; empty when it has none.
std::wstring FileVersionOf(const wchar_t* pszPath)
{
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeW(pszPath, &dwHandle);
    if (cb == 0) return L"";
    std::vector<BYTE> info(cb);
    if (!GetFileVersionInfoW(pszPath, 0, cb, info.data())) return L"";
    void* pValue = NULL;
    UINT cch = 0;
    if (!VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\FileVersion", &pValue, &cch) || cch == 0) return L"";
    return std::wstring(static_cast<const wchar_t*>(pValue));
}

}  // namespace

int CmdVersion(int argc, wchar_t**)
{
    if (argc > 0) return UsageError(L"version", L"takes no operands");
    OutLine(L"zedctl " + std::wstring(L"" ZED_VERSION_TEXT) + L" (" + std::to_wstring(sizeof(void*) * 8) + L"-bit)");

    CZedDll clsDll;
    if (!LoadZedDll(&clsDll)) return ZEDCTL_EXIT_FAILED;
    // The module that holds the bound export is the DLL that was really loaded.
    HMODULE hModule = NULL;
    wchar_t szPath[MAX_PATH];
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(clsDll.pfnIFF01)), &hModule) ||
        GetModuleFileNameW(hModule, szPath, MAX_PATH) == 0) {
        ErrLine(L"cannot tell which DLL was loaded" + ErrorSuffix(GetLastError()));
        return ZEDCTL_EXIT_FAILED;
    }
    std::wstring version = FileVersionOf(szPath);
    OutLine(std::wstring(L"library ") + szPath + L" " + (version.empty() ? L"(no version resource)" : version));
    return ZEDCTL_EXIT_OK;
}
