// The driver's small helpers: output, texts, the registry and the kit's folders.
#include "Driver.h"

#include "ConsoleText.h"
#include "common/DeRuzPath.h"
#include "common/Handles.h"
#include "common/SafeStr.h"

#include <shlobj.h>

void OutLine(const std::wstring& text)
{
    HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteConsoleText(hOut, text.c_str());
    WriteConsoleText(hOut, L"\r\n");
}

void ErrLine(const std::wstring& message)
{
    HANDLE hErr = GetStdHandle(STD_ERROR_HANDLE);
    WriteConsoleText(hErr, L"zeded4ed-verify: ");
    WriteConsoleText(hErr, message.c_str());
    WriteConsoleText(hErr, L"\r\n");
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int cch = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
    std::wstring wide(cch > 0 ? cch : 0, L'\0');
    if (cch > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], cch);
    return wide;
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty()) return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string narrow(cb > 0 ? cb : 0, '\0');
    if (cb > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], cb, NULL, NULL);
    return narrow;
}

std::wstring QuoteArgument(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    // Backslashes are literal unless they come before a quote: those are doubled.
    std::wstring quoted = L"\"";
    size_t nBackslashes = 0;
    for (wchar_t ch : arg) {
        if (ch == L'\\') {
            ++nBackslashes;
            continue;
        }
        quoted.append(ch == L'"' ? nBackslashes * 2 + 1 : nBackslashes, L'\\');
        nBackslashes = 0;
        quoted.push_back(ch);
    }
    quoted.append(nBackslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring HexText(DWORD dwValue)
{
    wchar_t szText[16];
    StringCchPrintfW(szText, 16, L"0x%08lX", static_cast<unsigned long>(dwValue));
    return szText;
}

bool ReadMachineDword(const wchar_t* pszKey, const wchar_t* pszValue, DWORD* pdwValue)
{
    DWORD cb = sizeof(DWORD);
    return RegGetValueW(HKEY_LOCAL_MACHINE, pszKey, pszValue, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, NULL, pdwValue,
                        &cb) == ERROR_SUCCESS;
}

bool ReadMachineString(const wchar_t* pszKey, const wchar_t* pszValue, std::wstring* pValue)
{
    wchar_t szValue[512];
    DWORD cb = sizeof(szValue);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, pszKey, pszValue, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, NULL, szValue, &cb) !=
        ERROR_SUCCESS)
        return false;
    *pValue = szValue;
    return true;
}

namespace {

std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* pszPath = NULL;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, NULL, &pszPath))) path = pszPath;
    CoTaskMemFree(pszPath);
    return path;
}

bool FileExists(const std::wstring& path)
{
    DWORD dwAttributes = GetFileAttributesW(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring KitStateDir()
{
    return KnownFolder(FOLDERID_ProgramData) + L"\\" + KIT_STATE_FOLDER;
}

std::wstring KitProgramDir()
{
    return KnownFolder(FOLDERID_ProgramFiles) + L"\\" + KIT_PROGRAM_FOLDER;
}

bool FindKitPaths(SKitPaths* pPaths, std::wstring* pError)
{
    wchar_t szSelf[MAX_PATH * 4];
    DWORD cch = GetModuleFileNameW(NULL, szSelf, MAX_PATH * 4);
    if (cch == 0 || cch >= MAX_PATH * 4) {
        *pError = L"cannot find the driver's own file: " + ErrorText(GetLastError());
        return false;
    }
    std::wstring self(szSelf, cch);
    pPaths->kitDir = self.substr(0, self.find_last_of(L'\\'));
    pPaths->packageDir = pPaths->kitDir.substr(0, pPaths->kitDir.find_last_of(L'\\'));
    pPaths->dll[0] = pPaths->packageDir + L"\\x86\\ZEDED4ED32.dll";
    pPaths->dll[1] = pPaths->packageDir + L"\\x64\\ZEDED4ED64.dll";
    pPaths->zedctl[0] = pPaths->packageDir + L"\\x86\\zedctl.exe";
    pPaths->zedctl[1] = pPaths->packageDir + L"\\x64\\zedctl.exe";
    pPaths->host[0] = pPaths->kitDir + L"\\x86\\verify-host.exe";
    pPaths->host[1] = pPaths->kitDir + L"\\x64\\verify-host.exe";
    pPaths->journal = KitStateDir() + L"\\" + KIT_JOURNAL_FILE;
    wchar_t szDeRuz[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuz)) {
        *pError = L"cannot find the DE-RUZ folder";
        return false;
    }
    pPaths->deruzDir = szDeRuz;
    for (const std::wstring* pFile : {&pPaths->dll[0], &pPaths->dll[1], &pPaths->zedctl[0], &pPaths->zedctl[1],
                                      &pPaths->host[0], &pPaths->host[1]}) {
        if (!FileExists(*pFile)) {
            *pError = L"the package lacks " + *pFile + L": run the kit from the package's verify folder";
            return false;
        }
    }
    return true;
}

bool RemoveTree(const std::wstring& dir)
{
    WIN32_FIND_DATAW stFind;
    HANDLE hFind = FindFirstFileW((dir + L"\\*").c_str(), &stFind);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = stFind.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            // A link to a folder is removed as a link: what it points to is not ours.
            if ((stFind.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(stFind.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                RemoveTree(path);
            } else if (stFind.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveDirectoryW(path.c_str());
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(hFind, &stFind));
        FindClose(hFind);
    }
    if (RemoveDirectoryW(dir.c_str())) return true;
    DWORD dwError = GetLastError();
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

bool WriteTextFile(const std::wstring& path, const std::wstring& text)
{
    CHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!file.Holds()) return false;
    std::string utf8 = WideToUtf8(text);
    DWORD dwDone = 0;
    return WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &dwDone, NULL) && dwDone == utf8.size();
}

bool IsElevated()
{
    HANDLE hToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return false;
    CHandle token(hToken);
    TOKEN_ELEVATION stElevation = {};
    DWORD cb = 0;
    return GetTokenInformation(token.Get(), TokenElevation, &stElevation, sizeof(stElevation), &cb) &&
           stElevation.TokenIsElevated;
}
