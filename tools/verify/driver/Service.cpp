// The kit's service as the user controls it, and its journal. Install grants the
// interactive user start, stop and status on the service and nothing else, so every open
// here asks for those rights only: a wider request would be denied on Windows.
#include "Driver.h"

#include "common/Handles.h"

namespace {

// The name of the event that asks the service to list the markers it sees.
constexpr wchar_t KIT_LIST_MARKERS_EVENT[] = L"Global\\ZedAgentSim.ListMarkers";

bool OpenKitService(DWORD dwRights, CServiceHandle* pService, std::wstring* pError)
{
    CServiceHandle manager(OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT));
    if (!manager.Get()) {
        if (pError) *pError = L"cannot connect to the service manager: " + ErrorText(GetLastError());
        return false;
    }
    SC_HANDLE hService = OpenServiceW(manager.Get(), KIT_SERVICE_NAME, dwRights);
    if (!hService) {
        if (pError) *pError = L"cannot open the service: " + ErrorText(GetLastError());
        return false;
    }
    pService->Reset(hService);
    return true;
}

DWORD ServiceState(SC_HANDLE hService)
{
    SERVICE_STATUS stStatus = {};
    return QueryServiceStatus(hService, &stStatus) ? stStatus.dwCurrentState : 0;
}

bool StartsWith(const std::wstring& line, const wchar_t* pszPrefix)
{
    return line.compare(0, wcslen(pszPrefix), pszPrefix) == 0;
}

// The journal's text as it is now: UTF-8 lines ending in CRLF; only whole lines count.
std::vector<std::wstring> ReadJournal(const std::wstring& path)
{
    std::vector<std::wstring> lines;
    // The service appends while the user reads: share everything.
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!file.Holds()) return lines;
    std::string raw;
    char buffer[16384];
    DWORD cbRead = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &cbRead, NULL) && cbRead > 0) raw.append(buffer, cbRead);
    size_t start = 0;
    for (;;) {
        size_t end = raw.find('\n', start);
        if (end == std::string::npos) break;
        size_t len = end - start;
        if (len > 0 && raw[end - 1] == '\r') --len;
        lines.push_back(Utf8ToWide(raw.substr(start, len)));
        start = end + 1;
    }
    return lines;
}

}  // namespace

size_t CJournal::Mark() const
{
    return ReadJournal(m_path).size();
}

std::vector<std::wstring> CJournal::LinesSince(size_t nMark) const
{
    std::vector<std::wstring> lines = ReadJournal(m_path);
    if (nMark >= lines.size()) return std::vector<std::wstring>();
    return std::vector<std::wstring>(lines.begin() + nMark, lines.end());
}

std::wstring CJournal::WaitFor(size_t nMark, const wchar_t* pszPrefix, DWORD dwTimeoutMs) const
{
    ULONGLONG ullEnd = GetTickCount64() + dwTimeoutMs;
    for (;;) {
        for (const std::wstring& line : LinesSince(nMark))
            if (StartsWith(line, pszPrefix)) return line;
        if (GetTickCount64() >= ullEnd) return std::wstring();
        Sleep(50);
    }
}

bool ServiceRunning()
{
    CServiceHandle service;
    return OpenKitService(SERVICE_QUERY_STATUS, &service, nullptr) && ServiceState(service.Get()) == SERVICE_RUNNING;
}

bool ServiceStop(DWORD dwTimeoutMs, std::wstring* pError)
{
    CServiceHandle service;
    if (!OpenKitService(SERVICE_STOP | SERVICE_QUERY_STATUS, &service, pError)) return false;
    SERVICE_STATUS stStatus = {};
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &stStatus)) {
        DWORD dwError = GetLastError();
        if (dwError != ERROR_SERVICE_NOT_ACTIVE) {
            if (pError) *pError = L"cannot stop the service: " + ErrorText(dwError);
            return false;
        }
    }
    ULONGLONG ullEnd = GetTickCount64() + dwTimeoutMs;
    for (;;) {
        DWORD dwState = ServiceState(service.Get());
        if (dwState == SERVICE_STOPPED) return true;
        if (GetTickCount64() >= ullEnd) {
            if (pError) *pError = L"the service did not stop in time (state " + std::to_wstring(dwState) + L")";
            return false;
        }
        Sleep(50);
    }
}

bool ServiceStart(const CKitRun& run, bool bLowLabel, DWORD dwTimeoutMs, std::wstring* pError)
{
    CServiceHandle service;
    if (!OpenKitService(SERVICE_START | SERVICE_QUERY_STATUS, &service, pError)) return false;
    CJournal journal(run.paths.journal);
    size_t nMark = journal.Mark();
    // The service manager puts the service's name before the start's arguments itself.
    const wchar_t* apszArgs[] = {L"--low-label"};
    if (!StartServiceW(service.Get(), bLowLabel ? 1 : 0, bLowLabel ? apszArgs : NULL)) {
        if (pError) *pError = L"cannot start the service: " + ErrorText(GetLastError());
        return false;
    }
    std::wstring ready = journal.WaitFor(nMark, L"ready ", dwTimeoutMs);
    if (ready.empty()) {
        if (pError) *pError = L"the service wrote no ready line into its journal in time";
        return false;
    }
    std::wstring expected = bLowLabel ? L"low-label=1" : L"low-label=0";
    if (ready.find(expected) == std::wstring::npos) {
        if (pError) *pError = L"the service is ready, but not as asked: " + ready;
        return false;
    }
    return true;
}

bool ServiceListMarkers(const CKitRun& run, std::vector<std::wstring>* pMarkers, DWORD dwTimeoutMs)
{
    pMarkers->clear();
    // Users get only SYNCHRONIZE and EVENT_MODIFY_STATE on the service's event.
    CHandle event(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, KIT_LIST_MARKERS_EVENT));
    if (!event.Holds()) return false;
    CJournal journal(run.paths.journal);
    size_t nMark = journal.Mark();
    SetEvent(event.Get());
    std::wstring end = journal.WaitFor(nMark, L"markers end ", dwTimeoutMs);
    if (end.empty()) return false;
    std::wstring seq = end.substr(wcslen(L"markers end "));
    // The lines between this answer's begin and end: an earlier answer may follow the mark too.
    bool bInside = false;
    for (const std::wstring& line : journal.LinesSince(nMark)) {
        if (line == L"markers begin " + seq) {
            bInside = true;
            pMarkers->clear();
        } else if (line == end) {
            return bInside;
        } else if (bInside && StartsWith(line, L"marker ")) {
            pMarkers->push_back(line.substr(wcslen(L"marker ")));
        }
    }
    return false;
}

bool ServiceSessionFromJournal(const std::wstring& path, DWORD* pdwSession)
{
    std::vector<std::wstring> lines = ReadJournal(path);
    for (size_t i = lines.size(); i > 0; --i) {
        if (!StartsWith(lines[i - 1], L"ready ")) continue;
        size_t at = lines[i - 1].find(L"session=");
        if (at == std::wstring::npos) return false;
        *pdwSession = wcstoul(lines[i - 1].c_str() + at + wcslen(L"session="), nullptr, 10);
        return true;
    }
    return false;
}
