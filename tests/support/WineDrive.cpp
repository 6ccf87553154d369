#include "support/WineDrive.h"

#include "support/TestEnv.h"

#include <stdlib.h>

namespace zedtest {

namespace {

std::string Quote(const std::string& arg)
{
    std::string quoted = "\"";
    for (char ch : arg) {
        if (ch == '"') quoted += '\\';
        quoted += ch;
    }
    return quoted + "\"";
}

std::string DosDevicesFolder()
{
    const char* pszPrefix = getenv("WINEPREFIX");
    return pszPrefix != NULL && pszPrefix[0] == '/' ? std::string(pszPrefix) + "/dosdevices" : std::string();
}

}  // namespace

bool RunUnixProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::function<bool()>& fnDone)
{
    std::string commandLine = "Z:" + program;
    for (char& ch : commandLine)
        if (ch == '/') ch = '\\';
    for (const std::string& arg : args) commandLine += " " + Quote(arg);
    std::wstring wide = Widen(commandLine);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(NULL, &wide[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return false;
    if (pi.hThread != NULL) CloseHandle(pi.hThread);
    if (pi.hProcess != NULL) CloseHandle(pi.hProcess);
    for (int i = 0; i < 1500; ++i) {
        if (fnDone()) return true;
        Sleep(20);
    }
    return false;
}

std::string UnixPathOf(const std::wstring& path)
{
    typedef char*(CDECL * PFN_UNIX_NAME)(const wchar_t*);
    PFN_UNIX_NAME pfnUnixName = reinterpret_cast<PFN_UNIX_NAME>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (pfnUnixName == NULL) return std::string();
    char* pszUnix = pfnUnixName(path.c_str());
    if (pszUnix == NULL) return std::string();
    std::string unix = pszUnix;
    HeapFree(GetProcessHeap(), 0, pszUnix);
    return unix;
}

CWineDrive::CWineDrive(const std::wstring& folder)
{
    const std::string dosDevices = DosDevicesFolder();
    const std::string target = UnixPathOf(folder);
    if (dosDevices.empty() || target.empty()) return;
    // Letters of their own for each width, whose tests may run at the same time in the prefix.
    const wchar_t chFirst = sizeof(void*) == 8 ? L'S' : L'M';
    for (wchar_t ch = chFirst; ch < chFirst + 6; ++ch) {
        const std::wstring root = std::wstring(1, ch) + L":\\";
        const std::string link = dosDevices + "/" + static_cast<char>(ch - L'A' + 'a') + ":";
        if (GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES ||
            GetFileAttributesW(Widen("Z:" + link).c_str()) != INVALID_FILE_ATTRIBUTES)
            continue;
        if (RunUnixProgram("/bin/ln", {"-sn", target, link},
                           [&root] { return GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES; })) {
            m_chLetter = ch;
            m_link = link;
            return;
        }
    }
}

CWineDrive::~CWineDrive()
{
    if (m_chLetter == 0) return;
    const std::wstring root = Drive() + L"\\";
    RunUnixProgram("/bin/rm", {"-f", m_link},
                   [&root] { return GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

}  // namespace zedtest
