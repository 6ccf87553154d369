#include "support/TestEnv.h"

#include "common/Handles.h"
#include "common/LogReader.h"
#include "interface/ProcessState.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zedtest {

void DeleteTree(const std::wstring& dir)
{
    DWORD dwAttributes = GetFileAttributesW(dir.c_str());
    // A missing path also gets past this test; the search below then finds nothing and the final
    // removal fails harmlessly.
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(dir.c_str());  // a file where the folder belongs
        return;
    }
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            // DeleteFileW refuses read-only files, so the attributes are cleared first.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Depth first, because RemoveDirectoryW removes only empty folders.
                DeleteTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(hFind, &fd));
        // Closed before the folder is removed, since an open search keeps the folder in use.
        FindClose(hFind);
    }
    RemoveDirectoryW(dir.c_str());
}

std::wstring WindowsDir()
{
    wchar_t sz[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(sz, MAX_PATH);
    std::wstring dir = sz;
    // A Windows folder at a drive's root would end in a backslash; dropping it lets callers append
    // "\\name" without doubling it.
    if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    return dir;
}

std::wstring DeRuzDir()
{
    return WindowsDir() + L"\\deruz";
}
std::wstring DumpDir()
{
    return DeRuzDir() + L"\\dump";
}
std::wstring PolicyDir()
{
    return DeRuzDir() + L"\\policy";
}

std::wstring BinDir()
{
    wchar_t sz[MAX_PATH] = {};
    GetModuleFileNameW(NULL, sz, MAX_PATH);
    std::wstring path = sz;
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring PeerBinDir()
{
    wchar_t sz[MAX_PATH] = {};
    DWORD cch = GetEnvironmentVariableW(L"ZED_PEER_BIN", sz, MAX_PATH);
    // The call returns 0 when the variable is missing or empty, and the needed size when the
    // buffer is too small. Either case gives an empty path rather than a cut one.
    return cch > 0 && cch < MAX_PATH ? std::wstring(sz, cch) : std::wstring();
}

void ResetDeRuz()
{
    DeleteTree(DeRuzDir());
    // CreateDirectoryW makes a single level, so the parent has to come before its subfolders.
    CreateDirectoryW(DeRuzDir().c_str(), NULL);
    CreateDirectoryW(PolicyDir().c_str(), NULL);
    CreateDirectoryW(DumpDir().c_str(), NULL);
    CreateDirectoryW((DeRuzDir() + L"\\drmtmp").c_str(), NULL);
}

void WriteDebugIni(const wchar_t* pszDebugValue)
{
    std::string text = "[Root]\r\n";
    // With null the file has its section but no Debug value, a different case from having no file
    // at all.
    if (pszDebugValue != NULL) text += "Debug=" + Narrow(pszDebugValue) + "\r\n";
    WriteBytes(PolicyDir() + L"\\deruz.ini", text);
}

void RemoveDebugIni()
{
    DeleteFileW((PolicyDir() + L"\\deruz.ini").c_str());
}

void RemoveDumpFolder()
{
    DeleteTree(DumpDir());
}

std::wstring ScratchDir(const std::wstring& name)
{
    std::wstring root = L"C:\\zedtest";
    CreateDirectoryW(root.c_str(), NULL);
    std::wstring dir = root + L"\\" + name;
    // Leftovers of an earlier run under the same name are removed, so two users of one name must
    // not overlap.
    DeleteTree(dir);
    CreateDirectoryW(dir.c_str(), NULL);
    return dir;
}

void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD cb = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &cb, NULL);
    CloseHandle(h);
}

std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char buf[65536];
    DWORD cb = 0;
    while (ReadFile(h, buf, sizeof(buf), &cb, NULL) && cb > 0) bytes.append(buf, cb);
    CloseHandle(h);
    return bytes;
}

FILETIME LocalDateAsUtc(int nDays)
{
    // FILETIME counts 100 ns units, so a day is 864,000,000,000 of them.
    const LONGLONG llTicksPerDay = 24LL * 3600 * 10000000;
    SYSTEMTIME st;
    GetLocalTime(&st);
    // The local calendar date is kept but converted as though it were UTC, at noon. On 5 March at
    // 23:30 local time, nDays = -1 gives 4 March 12:00 UTC, whatever the time zone.
    st.wHour = 12;
    st.wMinute = st.wSecond = st.wMilliseconds = 0;
    FILETIME ft = {};
    SystemTimeToFileTime(&st, &ft);
    ULARGE_INTEGER uli;
    uli.LowPart = ft.dwLowDateTime;
    uli.HighPart = ft.dwHighDateTime;
    // A negative product wraps when it is added to the unsigned value, and the sum still comes out
    // as the earlier time.
    uli.QuadPart += nDays * llTicksPerDay;
    ft.dwLowDateTime = uli.LowPart;
    ft.dwHighDateTime = uli.HighPart;
    return ft;
}

bool SetLastWriteTime(const std::wstring& path, const FILETIME& ftLastWrite)
{
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           0, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool bSet = SetFileTime(h, NULL, NULL, &ftLastWrite) != FALSE;
    CloseHandle(h);
    return bSet;
}

std::wstring RepeatedPath(const std::wstring& folder, size_t cchTotal, const std::wstring& ext)
{
    const size_t cchFolderName = 200;
    std::wstring path = folder + L"\\";
    // cchTotal must exceed the folder, its backslash and the extension together, because this
    // unsigned subtraction would otherwise wrap.
    size_t cchLeft = cchTotal - path.size() - ext.size();
    // For folder "C:\\x", a total of 300 and ".txt", 291 characters are left. One round uses 201,
    // and the file name takes the remaining 90: 5 + 201 + 90 + 4 = 300.
    while (cchLeft > cchFolderName + 1) {  // a folder name, its backslash, and at least one more character
        path += std::wstring(cchFolderName, L'a');
        // Literal is needed because the growing path soon passes the length that CreateDirectoryW
        // accepts without the prefix.
        CreateDirectoryW(Literal(path).c_str(), NULL);
        path += L"\\";
        cchLeft -= cchFolderName + 1;
    }
    return path + std::wstring(cchLeft, L'a') + ext;
}

std::wstring Literal(const std::wstring& path)
{
    // "\\\\srv\\share\\f" becomes "\\\\?\\UNC\\srv\\share\\f", and "C:\\f" becomes "\\\\?\\C:\\f".
    // Windows takes prefixed paths as they are, so the path given must be absolute and use
    // backslashes.
    const bool bNetwork = path.rfind(L"\\\\", 0) == 0 && path.size() > 2 && path[2] != L'?' && path[2] != L'.';
    if (bNetwork) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

std::wstring NetworkScratchDir(const std::wstring& name)
{
    const wchar_t* pszPrefix = _wgetenv(L"WINEPREFIX");
    // The share is made inside a Wine prefix, so without an absolute Unix path in WINEPREFIX there
    // is none, and callers get an empty string.
    if (pszPrefix == NULL || pszPrefix[0] != L'/') return L"";
    std::wstring folder = std::wstring(L"Z:") + pszPrefix + L"/dosdevices/unc/zedsrv/share";
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    // Creates the prefix folder, then dosdevices, unc and zedsrv in turn; the share itself follows
    // after the loop. Levels that already exist just fail to be created.
    for (size_t ofs = folder.find(L"\\dosdevices"); ofs != std::wstring::npos; ofs = folder.find(L'\\', ofs + 1))
        CreateDirectoryW(folder.substr(0, ofs).c_str(), NULL);
    CreateDirectoryW(folder.c_str(), NULL);
    const std::wstring dir = L"\\\\zedsrv\\share\\" + name;
    DeleteTree(dir);
    // Creation also fails if DeleteTree could not clear an old folder, so a path is returned only
    // for a newly made one.
    return CreateDirectoryW(dir.c_str(), NULL) ? dir : L"";
}

std::vector<std::wstring> LogFiles()
{
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((DumpDir() + L"\\*.log").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE) return files;
    do {
        files.push_back(DumpDir() + L"\\" + fd.cFileName);
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    // The search order depends on the file system; sorting by name fixes the order in which
    // ReadLog joins the files.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<LogLine> ReadLog()
{
    std::vector<LogLine> lines;
    for (const std::wstring& file : LogFiles()) {
        std::string bytes = ReadBytes(file);
        const unsigned char* pData = reinterpret_cast<const unsigned char*>(bytes.data());
        std::vector<char> text(LOG_RECORD_TEXT_CCH);
        SLogPiece stPiece;
        for (size_t ofs = 0; ReadLogPiece(pData, bytes.size(), ofs, text.data(), &stPiece); ofs += stPiece.cb) {
            // Starts as an unparsed piece: level '?', no message, only the raw bytes. A raw piece,
            // or one that ParseLogRecord rejects, is still added this way, so that tests can see
            // it.
            LogLine line{'?', "", bytes.substr(ofs, stPiece.cb), stPiece.eKind};
            SLogRecordFields fields;
            if (stPiece.eKind != LOGPIECE_RAW && ParseLogRecord(text.data(), &fields)) {
                line.chLevel = fields.chLevel;
                line.message = fields.pszMessage;
                line.text.assign(text.data(), stPiece.cbText);
            }
            lines.push_back(line);
        }
    }
    return lines;
}

bool LogHas(const std::vector<LogLine>& lines, char chLevel, const std::string& message)
{
    for (const LogLine& line : lines) {
        if (line.chLevel == chLevel && line.message == message) return true;
    }
    return false;
}

bool StartProgram(const std::wstring& exe, const std::wstring& args, HANDLE hStdOut, HANDLE hStdErr,
                  PROCESS_INFORMATION* pPi)
{
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hStdOut;
    si.hStdError = hStdErr;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring exePath = exe.find(L'\\') == std::wstring::npos ? BinDir() + L"\\" + exe : exe;
    std::wstring cmd = L"\"" + exePath + L"\" " + args;
    std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(L'\0');
    // Wine, busy with many processes at once in a prefix that has just been made, has been seen
    // to refuse a start once; the program is what the tests look at, not its start: one more try.
    for (int nTry = 0;; ++nTry) {
        if (CreateProcessW(exePath.c_str(), cmdBuf.data(), NULL, NULL, TRUE, 0, NULL, NULL, &si, pPi)) return true;
        if (nTry == 1) return false;
        Sleep(200);
    }
}

namespace {

// Moves what a pipe holds now into text; false when it holds nothing.
bool DrainPipe(HANDLE hRead, std::string* pText)
{
    DWORD cbAvail = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe. A null handle stands for the
    // error pipe of a run that does not split its output.
    if (hRead == NULL || !PeekNamedPipe(hRead, NULL, 0, NULL, &cbAvail, NULL) || cbAvail == 0) return false;
    char buf[4096];
    DWORD cb = 0;
    if (!ReadFile(hRead, buf, sizeof(buf), &cb, NULL) || cb == 0) return false;
    pText->append(buf, cb);
    return true;
}

ProcessResult RunWithPipes(const std::wstring& exe, const std::wstring& args, DWORD dwTimeoutMs, bool bSplit)
{
    ProcessResult result;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
    HANDLE hRead = NULL, hWrite = NULL, hErrRead = NULL, hErrWrite = NULL;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0)) return result;
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    if (bSplit) {
        if (!CreatePipe(&hErrRead, &hErrWrite, &sa, 0)) {
            CloseHandle(hRead);
            CloseHandle(hWrite);
            return result;
        }
        SetHandleInformation(hErrRead, HANDLE_FLAG_INHERIT, 0);
    }

    PROCESS_INFORMATION pi = {};
    bool bStarted = StartProgram(exe, args, hWrite, bSplit ? hErrWrite : hWrite, &pi);
    DWORD dwStartError = bStarted ? 0 : GetLastError();
    CloseHandle(hWrite);
    if (hErrWrite != NULL) CloseHandle(hErrWrite);
    if (!bStarted) {
        result.errors = "could not start " + Narrow(exe) + ": error " + std::to_string(dwStartError);
        result.output = result.errors;
        CloseHandle(hRead);
        if (hErrRead != NULL) CloseHandle(hErrRead);
        return result;
    }

    DWORD dwStart = GetTickCount();
    for (;;) {
        bool bRead = DrainPipe(hRead, &result.output);
        bRead = DrainPipe(hErrRead, &result.errors) || bRead;
        if (bRead) continue;
        if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) {
            while (DrainPipe(hRead, &result.output) || DrainPipe(hErrRead, &result.errors)) {
            }
            break;
        }
        if (GetTickCount() - dwStart > dwTimeoutMs) {
            TerminateProcess(pi.hProcess, 0xDEAD);
            WaitForSingleObject(pi.hProcess, 5000);
            break;
        }
    }
    GetExitCodeProcess(pi.hProcess, &result.dwExitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(hRead);
    if (hErrRead != NULL) CloseHandle(hErrRead);
    return result;
}

}  // namespace

ProcessResult RunProgram(const std::wstring& exe, const std::wstring& args, DWORD dwTimeoutMs)
{
    // Without a split, standard error shares the output pipe, so both end up in output and errors
    // gets nothing.
    return RunWithPipes(exe, args, dwTimeoutMs, false);
}

std::vector<ProcessResult> RunProgramsAtOnce(const std::vector<SProgramRun>& runs, DWORD dwTimeoutMs,
                                             const std::function<void()>& fnWhileWaiting)
{
    // Sized up front, so that each thread writes its own element without a lock and the results
    // keep the order of runs.
    std::vector<ProcessResult> results(runs.size());
    std::atomic<size_t> cFinished(0);
    // Manual reset, and already set when there are no runs, since no thread would then exist to
    // set it.
    CHandle hAllFinished(CreateEventW(NULL, TRUE, runs.empty(), NULL));
    std::vector<std::thread> runners;
    for (size_t i = 0; i < runs.size(); ++i) {
        runners.emplace_back([&, i] {
            results[i] = RunProgram(runs[i].exe, runs[i].args, dwTimeoutMs);
            // The atomic count makes exactly one thread, the last to finish, see the full number
            // and set the event.
            if (++cFinished == runs.size()) SetEvent(hAllFinished.Get());
        });
    }
    while (WaitForSingleObject(hAllFinished.Get(), 100) == WAIT_TIMEOUT) {
        // Runs on the calling thread, about every 100 ms until the last program ends.
        if (fnWhileWaiting) fnWhileWaiting();
    }
    // The threads use locals of this function, and destroying an unjoined std::thread ends the
    // process, so the joins come before the return.
    for (std::thread& runner : runners) runner.join();
    return results;
}

ProcessResult RunProgramSplit(const std::wstring& exe, const std::wstring& args, DWORD dwTimeoutMs)
{
    return RunWithPipes(exe, args, dwTimeoutMs, true);
}

ProcessResult Zedctl(const std::wstring& args, DWORD dwTimeoutMs)
{
    return RunProgramSplit(L"zedctl.exe", args, dwTimeoutMs);
}

void ExpectOneErrorLine(const ProcessResult& r, const std::string& label)
{
    std::vector<std::string> errors = Lines(r.errors);
    ASSERT_EQ(1u, errors.size()) << label << ": " << r.errors;
    EXPECT_EQ(0u, errors[0].rfind("zedctl: ", 0)) << label << ": " << r.errors;
}

void AttachLibraryOnce()
{
    static bool bAttached = false;  // a second initialisation would corrupt a held lock
    if (bAttached) return;
    bAttached = true;
    OnProcessAttach();
}

std::map<std::string, std::vector<std::string>> MessagesByThread(const std::vector<LogLine>& lines)
{
    std::map<std::string, std::vector<std::string>> threads;
    for (const LogLine& line : lines) {
        // "\r\n" and the mark, then "[MM/DD hh:mm:ss]", then "[PID:TID]".
        const size_t ofsIds = 2 + 3 + 16 + 1;
        // The lines must be parsed records: a raw line's text is empty, and substr throws beyond
        // its end.
        std::string ids = line.text.substr(ofsIds, line.text.find(']', ofsIds) - ofsIds);
        // The ID is hexadecimal in the record and strtoul stops at the colon, so "1A2C:0F10" gives
        // the decimal text "6700" to look for in messages.
        std::string pid = std::to_string(strtoul(ids.c_str(), NULL, 16));
        std::string message = line.message;
        // Ends because "<pid>" contains no digits. Messages from different runs can then be
        // compared.
        for (size_t ofs; (ofs = message.find(pid)) != std::string::npos;) message.replace(ofs, pid.size(), "<pid>");
        threads[ids].push_back(message);
    }
    return threads;
}

std::wstring Quoted(const std::wstring& text)
{
    // Nothing is escaped, so the text must not contain a quote or end in a backslash.
    return L"\"" + text + L"\"";
}

std::string Narrow(const std::wstring& w)
{
    // The first call only measures. Passing the length leaves the terminator out of the count and
    // converts embedded nulls too.
    int cb = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), NULL, 0, NULL, NULL);
    std::string s(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &s[0], cb, NULL, NULL);
    return s;
}

std::wstring Widen(const std::string& s)
{
    int cch = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), NULL, 0);
    std::wstring w(cch, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), &w[0], cch);
    return w;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t ofs = 0;
    while (ofs < text.size()) {
        size_t ofsEnd = text.find('\n', ofs);
        if (ofsEnd == std::string::npos) ofsEnd = text.size();
        size_t cch = ofsEnd - ofs;
        // The length test keeps an empty line from looking at the character before it.
        // "a\r\n\r\nb" gives "a", "" and "b".
        if (cch > 0 && text[ofsEnd - 1] == '\r') --cch;
        lines.push_back(text.substr(ofs, cch));
        // Steps over the line feed; text that ends in one gives no extra empty line.
        ofs = ofsEnd + 1;
    }
    return lines;
}

bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : Lines(text)) {
        // The whole line has to match, so a longer line that merely contains the text does not
        // count.
        if (l == line) return true;
    }
    return false;
}

}  // namespace zedtest
