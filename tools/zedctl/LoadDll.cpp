/*
 * Loads the DLL or prints one error line, saving the load's error code before the path lookup can
 * replace it.
 */
#include "Zedctl.h"

#include "ZedDllBinding.h"

bool LoadZedDll(CZedDll* pclsDll)
{
    if (pclsDll->Load()) return true;
    DWORD dwError = GetLastError();
    wchar_t szDllPath[MAX_PATH];
    const wchar_t* pszShown = CZedDll::PathBesideProgram(szDllPath, MAX_PATH) ? szDllPath : ZED_DLL_FILE_NAME;
    ErrLine(std::wstring(L"cannot load ") + pszShown + ErrorSuffix(dwError));
    return false;
}
