// The kit's child processes: verify-host of either width (as the user, lowered to the low
// label, or in an app container) and the package's programs. Each prints key=value lines on
// a pipe that a reader thread drains, so a child never blocks on a full pipe while the
// driver waits for it.
#include "Driver.h"

#include "common/Handles.h"

#include <memory>

namespace {

// The low mandatory level, S-1-16-4096.
SID_IDENTIFIER_AUTHORITY g_mandatoryAuthority = SECURITY_MANDATORY_LABEL_AUTHORITY;

bool IsKeyChar(wchar_t ch)
{
    return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') || ch == L'.' ||
           ch == L'-' || ch == L'_';
}

// Where a "key=" starts at text[i]: the length of the key, or 0.
size_t KeyAt(const std::wstring& line, size_t i)
{
    size_t j = i;
    while (j < line.size() && IsKeyChar(line[j])) ++j;
    return j > i && j < line.size() && line[j] == L'=' ? j - i : 0;
}

// A line holds one key=value or several separated by spaces ("width=64 pid=12 ..."); a
// value runs to the next " key=" or the end, so a path with spaces stays whole.
void ParseLine(const std::wstring& line, std::vector<SFact>* pValues)
{
    size_t cchKey = KeyAt(line, 0);
    if (cchKey == 0) return;
    size_t i = 0;
    while (i < line.size()) {
        cchKey = KeyAt(line, i);
        size_t valueStart = i + cchKey + 1;
        size_t next = valueStart;
        for (;;) {
            next = line.find(L' ', next);
            if (next == std::wstring::npos || KeyAt(line, next + 1) > 0) break;
            ++next;
        }
        size_t valueEnd = next == std::wstring::npos ? line.size() : next;
        pValues->push_back(SFact{line.substr(i, cchKey), line.substr(valueStart, valueEnd - valueStart)});
        if (next == std::wstring::npos) break;
        i = next + 1;
    }
}

void ParseOutput(const std::wstring& output, std::vector<SFact>* pValues)
{
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find(L'\n', start);
        if (end == std::wstring::npos) break;  // an unfinished line is not read yet
        std::wstring line = output.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        ParseLine(line, pValues);
        start = end + 1;
    }
}

DWORD WINAPI ReadOutput(void* pContext);

// One started child and what it printed so far.
struct SRunningProcess {
    CHandle hProcess;
    CHandle hStdinWrite;
    CHandle hStdoutRead;
    CHandle hReader;
    CHandle hNewOutput;  // auto-reset: the reader appended or reached the end
    CRITICAL_SECTION cs;
    std::string raw;
    bool bOutputEnded = false;
    ULONGLONG ullStart = 0;
    SHostResult result;

    SRunningProcess() { InitializeCriticalSection(&cs); }
    ~SRunningProcess()
    {
        if (hProcess.Holds() && WaitForSingleObject(hProcess.Get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(hProcess.Get(), 1);
            WaitForSingleObject(hProcess.Get(), 5000);
        }
        hStdinWrite.Close();
        if (hReader.Holds()) WaitForSingleObject(hReader.Get(), 5000);
        DeleteCriticalSection(&cs);
    }
    SRunningProcess(const SRunningProcess&) = delete;
    SRunningProcess& operator=(const SRunningProcess&) = delete;

    std::wstring OutputSoFar()
    {
        EnterCriticalSection(&cs);
        std::string copy = raw;
        LeaveCriticalSection(&cs);
        return Utf8ToWide(copy);
    }
    bool OutputEnded()
    {
        EnterCriticalSection(&cs);
        bool bEnded = bOutputEnded;
        LeaveCriticalSection(&cs);
        return bEnded;
    }

    bool Start(const std::wstring& exe, const std::vector<std::wstring>& args, EIntegrity eIntegrity,
               bool bAppContainer);
    bool WaitForKey(const wchar_t* pszKey, DWORD dwTimeoutMs);
    void Finish(DWORD dwTimeoutMs);
};

DWORD WINAPI ReadOutput(void* pContext)
{
    SRunningProcess* pRun = static_cast<SRunningProcess*>(pContext);
    char buffer[4096];
    DWORD cbRead = 0;
    while (ReadFile(pRun->hStdoutRead.Get(), buffer, sizeof(buffer), &cbRead, NULL) && cbRead > 0) {
        EnterCriticalSection(&pRun->cs);
        pRun->raw.append(buffer, cbRead);
        LeaveCriticalSection(&pRun->cs);
        SetEvent(pRun->hNewOutput.Get());
    }
    EnterCriticalSection(&pRun->cs);
    pRun->bOutputEnded = true;
    LeaveCriticalSection(&pRun->cs);
    SetEvent(pRun->hNewOutput.Get());
    return 0;
}

// The user's own token, duplicated and lowered to the low label: a process below the
// objects' level gets no write-class right to them unless they are labelled low.
bool LowToken(CHandle* pToken, DWORD* pdwError)
{
    HANDLE hOwn = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &hOwn)) {
        *pdwError = GetLastError();
        return false;
    }
    CHandle own(hOwn);
    HANDLE hLow = NULL;
    if (!DuplicateTokenEx(own.Get(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ADJUST_DEFAULT | TOKEN_ASSIGN_PRIMARY, NULL,
                          SecurityImpersonation, TokenPrimary, &hLow)) {
        *pdwError = GetLastError();
        return false;
    }
    pToken->Reset(hLow);
    PSID pLowSid = NULL;
    if (!AllocateAndInitializeSid(&g_mandatoryAuthority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &pLowSid)) {
        *pdwError = GetLastError();
        return false;
    }
    TOKEN_MANDATORY_LABEL stLabel = {};
    stLabel.Label.Attributes = SE_GROUP_INTEGRITY;
    stLabel.Label.Sid = pLowSid;
    BOOL bSet =
        SetTokenInformation(pToken->Get(), TokenIntegrityLevel, &stLabel, sizeof(stLabel) + GetLengthSid(pLowSid));
    *pdwError = bSet ? 0 : GetLastError();
    FreeSid(pLowSid);
    return bSet != FALSE;
}

bool SRunningProcess::Start(const std::wstring& exe, const std::vector<std::wstring>& args, EIntegrity eIntegrity,
                            bool bAppContainer)
{
    result = SHostResult();
    SECURITY_ATTRIBUTES stInherit = {sizeof(stInherit), NULL, TRUE};
    HANDLE hOutRead = NULL, hOutWrite = NULL, hInRead = NULL, hInWrite = NULL;
    if (!CreatePipe(&hOutRead, &hOutWrite, &stInherit, 0)) {
        result.dwStartError = GetLastError();
        return false;
    }
    hStdoutRead.Reset(hOutRead);
    CHandle childOut(hOutWrite);
    if (!CreatePipe(&hInRead, &hInWrite, &stInherit, 0)) {
        result.dwStartError = GetLastError();
        return false;
    }
    CHandle childIn(hInRead);
    hStdinWrite.Reset(hInWrite);
    // The driver's ends stay in the driver.
    SetHandleInformation(hStdoutRead.Get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(hStdinWrite.Get(), HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = QuoteArgument(exe);
    for (const std::wstring& arg : args) commandLine += L" " + QuoteArgument(arg);

    STARTUPINFOEXW stStart = {};
    stStart.StartupInfo.cb = sizeof(stStart);
    stStart.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    stStart.StartupInfo.hStdInput = childIn.Get();
    stStart.StartupInfo.hStdOutput = childOut.Get();
    stStart.StartupInfo.hStdError = childOut.Get();
    DWORD dwFlags = CREATE_NO_WINDOW;

    std::unique_ptr<char[]> attributes;
    SECURITY_CAPABILITIES stCapabilities = {};
    if (bAppContainer) {
        if (!KitAppContainerSid(&stCapabilities.AppContainerSid, &result.dwStartError)) return false;
        SIZE_T cbAttributes = 0;
        InitializeProcThreadAttributeList(NULL, 1, 0, &cbAttributes);
        attributes.reset(new char[cbAttributes]);
        stStart.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.get());
        if (!InitializeProcThreadAttributeList(stStart.lpAttributeList, 1, 0, &cbAttributes) ||
            !UpdateProcThreadAttribute(stStart.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_SECURITY_CAPABILITIES,
                                       &stCapabilities, sizeof(stCapabilities), NULL, NULL)) {
            result.dwStartError = GetLastError();
            return false;
        }
        stStart.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        dwFlags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    hNewOutput.Reset(CreateEventW(NULL, FALSE, FALSE, NULL));
    PROCESS_INFORMATION stInfo = {};
    BOOL bCreated = FALSE;
    if (eIntegrity == EIntegrity::Low) {
        CHandle token;
        if (!LowToken(&token, &result.dwStartError)) return false;
        bCreated = CreateProcessAsUserW(token.Get(), exe.c_str(), &commandLine[0], NULL, NULL, TRUE, dwFlags, NULL,
                                        NULL, &stStart.StartupInfo, &stInfo);
    } else {
        bCreated = CreateProcessW(exe.c_str(), &commandLine[0], NULL, NULL, TRUE, dwFlags, NULL, NULL,
                                  &stStart.StartupInfo, &stInfo);
    }
    DWORD dwError = GetLastError();
    if (stStart.lpAttributeList) DeleteProcThreadAttributeList(stStart.lpAttributeList);
    if (!bCreated) {
        result.dwStartError = dwError;
        return false;
    }
    ullStart = GetTickCount64();
    CloseHandle(stInfo.hThread);
    hProcess.Reset(stInfo.hProcess);
    result.bStarted = true;
    // Only the child holds its ends now: the reader sees the end of the pipe when it ends.
    childOut.Close();
    childIn.Close();
    hReader.Reset(CreateThread(NULL, 0, ReadOutput, this, 0, NULL));
    if (!hReader.Holds()) {
        result.dwStartError = GetLastError();
        return false;
    }
    return true;
}

bool SRunningProcess::WaitForKey(const wchar_t* pszKey, DWORD dwTimeoutMs)
{
    ULONGLONG ullEnd = GetTickCount64() + dwTimeoutMs;
    for (;;) {
        bool bEnded = OutputEnded();  // read before the output: what came before the end is in it
        std::vector<SFact> values;
        ParseOutput(OutputSoFar(), &values);
        for (const SFact& value : values)
            if (value.name == pszKey) return true;
        ULONGLONG ullNow = GetTickCount64();
        if (bEnded || ullNow >= ullEnd) return false;
        WaitForSingleObject(hNewOutput.Get(), static_cast<DWORD>(ullEnd - ullNow));
    }
}

void SRunningProcess::Finish(DWORD dwTimeoutMs)
{
    if (!result.bStarted) return;
    hStdinWrite.Close();  // a host that waits for a line goes on at the end of its input
    if (WaitForSingleObject(hProcess.Get(), dwTimeoutMs) == WAIT_TIMEOUT) {
        TerminateProcess(hProcess.Get(), 1);
        WaitForSingleObject(hProcess.Get(), 5000);
        result.bTimedOut = true;
    }
    result.dwElapsedMs = static_cast<DWORD>(GetTickCount64() - ullStart);
    GetExitCodeProcess(hProcess.Get(), &result.dwExitCode);
    // A grandchild that kept the pipe would hold the reader: it gets a short while.
    if (hReader.Holds()) WaitForSingleObject(hReader.Get(), 5000);
    result.output = OutputSoFar();
    result.values.clear();
    ParseOutput(result.output + L"\n", &result.values);
}

std::vector<std::wstring> HostArguments(const CKitRun& run, EWidth eWidth, const std::vector<std::wstring>& args)
{
    std::vector<std::wstring> all = {L"--dll", run.paths.dll[static_cast<int>(eWidth)]};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::wstring HostExe(const CKitRun& run, const SHostStart& stStart)
{
    return stStart.hostExe.empty() ? run.paths.host[static_cast<int>(stStart.eWidth)] : stStart.hostExe;
}

}  // namespace

struct CHostProcess::SImpl : SRunningProcess {};

CHostProcess::~CHostProcess()
{
    delete m_pImpl;
}

bool CHostProcess::Start(const CKitRun& run, const SHostStart& stStart, const std::vector<std::wstring>& args)
{
    delete m_pImpl;
    m_pImpl = new SImpl;
    return m_pImpl->Start(HostExe(run, stStart), HostArguments(run, stStart.eWidth, args), stStart.eIntegrity,
                          stStart.bAppContainer);
}

bool CHostProcess::WaitForKey(const wchar_t* pszKey, DWORD dwTimeoutMs)
{
    return m_pImpl && m_pImpl->result.bStarted && m_pImpl->WaitForKey(pszKey, dwTimeoutMs);
}

void CHostProcess::Continue()
{
    if (!m_pImpl || !m_pImpl->hStdinWrite.Holds()) return;
    DWORD dwDone = 0;
    WriteFile(m_pImpl->hStdinWrite.Get(), "\r\n", 2, &dwDone, NULL);
}

SHostResult CHostProcess::Finish(DWORD dwTimeoutMs)
{
    if (!m_pImpl) return SHostResult();
    m_pImpl->Finish(dwTimeoutMs);
    return m_pImpl->result;
}

SHostResult RunHost(const CKitRun& run, const SHostStart& stStart, const std::vector<std::wstring>& args,
                    DWORD dwTimeoutMs)
{
    CHostProcess host;
    host.Start(run, stStart, args);
    return host.Finish(dwTimeoutMs);
}

SHostResult RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, DWORD dwTimeoutMs)
{
    SRunningProcess process;
    if (process.Start(exe, args, EIntegrity::AsUser, false)) process.Finish(dwTimeoutMs);
    return process.result;
}
