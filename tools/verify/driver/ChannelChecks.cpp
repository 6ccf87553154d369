// The channel checks: the DLLs load, the service in its own session answers the hosts of
// both widths, sees their markers, serves a low-integrity host only through labelled
// objects, refuses an app container at once, takes a long destination, and a held request
// mutex ends in 4100 within the bound. Each check records what it saw beside its verdict.
#include "Driver.h"

#include "agent/AgentContract.h"

#include <shlobj.h>

#include <stdlib.h>

namespace {

// A refusal "at once": far under the 30 s that placing a request may take, and the 300 s
// of the reply wait.
constexpr DWORD AT_ONCE_MS = 10000;
// How long the service may take to append a line after it answered.
constexpr DWORD JOURNAL_WAIT_MS = 10000;
constexpr DWORD SERVICE_WAIT_MS = 60000;
constexpr DWORD LISTING_WAIT_MS = 15000;
constexpr DWORD HELD_WAIT_MS = 15000;
// The length of the long destination, its folder and name included.
constexpr size_t LONG_PATH_CHARS = 300;

const wchar_t* WidthName(EWidth eWidth)
{
    return eWidth == EWidth::X86 ? L"x86" : L"x64";
}

// A host that does not wait on a bound of the library gets the request time and a start.
DWORD HostTimeout(const CKitRun& run)
{
    return run.dwRequestTimeoutMs + 30000;
}

// All that went wrong in one check, in the order it was seen.
class CVerdict {
public:
    void Fail(const std::wstring& why) { m_why += (m_why.empty() ? L"" : L"; ") + why; }
    bool Ok() const { return m_why.empty(); }
    const std::wstring& Why() const { return m_why; }
    void Judge(SCheckResult& check, const std::wstring& passed) const
    {
        check.Set(Ok() ? EOutcome::Pass : EOutcome::Fail, Ok() ? passed : m_why);
    }

private:
    std::wstring m_why;
};

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool EndsWithText(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

// A path as the service names it and as the driver does, without the "\\?\" form.
std::wstring PlainPath(const std::wstring& path)
{
    const std::wstring prefix = L"\\\\?\\";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// The facts of one host run under a name ("encrypt", "check.copy"): how it ended, and
// the values the check reads. What it printed goes in whole when it did not finish.
void HostFacts(SCheckResult& check, const std::wstring& name, const SHostResult& result,
               std::initializer_list<const wchar_t*> keys)
{
    if (!result.bStarted) {
        check.Fact((name + L".start-error").c_str(), ErrorText(result.dwStartError));
        return;
    }
    check.Fact((name + L".exit").c_str(), result.dwExitCode);
    check.Fact((name + L".elapsed-ms").c_str(), result.dwElapsedMs);
    if (result.bTimedOut) check.Fact((name + L".timed-out").c_str(), L"1");
    for (const wchar_t* pszKey : keys) {
        std::wstring value = result.Value(pszKey);
        if (!value.empty()) check.Fact((name + L"." + pszKey).c_str(), value);
    }
    if (result.bTimedOut || result.dwExitCode != 0 || result.Value(L"done") != L"1")
        check.Fact((name + L".output").c_str(), result.output);
}

// Whether the host ran its operation to the end; why not otherwise.
bool HostFinished(const SHostResult& result, const std::wstring& name, CVerdict* pVerdict)
{
    if (!result.bStarted) {
        pVerdict->Fail(name + L": the host did not start (" + ErrorText(result.dwStartError) + L")");
    } else if (result.bTimedOut) {
        pVerdict->Fail(name + L": the host did not end in time and was ended after " +
                       std::to_wstring(result.dwElapsedMs) + L" ms");
    } else if (result.dwExitCode == 3) {
        pVerdict->Fail(name + L": the DLL did not load (error " + result.Value(L"error") + L")");
    } else if (result.dwExitCode != 0 || result.Value(L"done") != L"1") {
        pVerdict->Fail(name + L": the host ended with exit code " + std::to_wstring(result.dwExitCode) +
                       L" before it finished");
    } else {
        return true;
    }
    return false;
}

// The host's integrity level against the one the check needs. Where levels are not
// enforced the system may not lower a token either (every process runs alike), and the
// level is a fact only.
void ExpectIntegrity(const CKitRun& run, SCheckResult& check, const SHostResult& result, const wchar_t* pszLevel,
                     CVerdict* pVerdict)
{
    std::wstring seen = result.Value(L"integrity");
    if (seen == pszLevel) return;
    if (run.traits.bAccessEnforced) {
        pVerdict->Fail(L"the host ran at " + seen + L" integrity, not " + pszLevel);
    } else {
        check.Fact(L"integrity.note", L"the host ran at " + seen + L", not " + pszLevel +
                                          L": levels are not enforced here, so this is recorded only");
    }
}

// One "served ..." line of the journal.
struct SServed {
    std::wstring line, pid, session, ownSession, reply, target, result;
};

// The value after " key=" up to the next space; the target, a path that may hold spaces,
// runs up to " result=".
std::wstring FieldOf(const std::wstring& line, const wchar_t* pszKey)
{
    std::wstring key = std::wstring(L" ") + pszKey + L"=";
    size_t nStart = line.find(key);
    if (nStart == std::wstring::npos) return std::wstring();
    nStart += key.size();
    size_t nEnd = wcscmp(pszKey, L"target") == 0 ? line.rfind(L" result=") : line.find(L' ', nStart);
    if (nEnd == std::wstring::npos || nEnd < nStart) nEnd = line.size();
    return line.substr(nStart, nEnd - nStart);
}

SServed ParseServed(const std::wstring& line)
{
    SServed stServed;
    stServed.line = line;
    stServed.pid = FieldOf(line, L"pid");
    stServed.session = FieldOf(line, L"session");
    stServed.ownSession = FieldOf(line, L"own-session");
    stServed.reply = FieldOf(line, L"reply");
    stServed.target = FieldOf(line, L"target");
    stServed.result = FieldOf(line, L"result");
    return stServed;
}

// The served lines of one requester since the mark; waits up to dwWaitMs for the first.
std::vector<SServed> ServedFor(const CJournal& journal, size_t nMark, const std::wstring& pid, DWORD dwWaitMs)
{
    std::vector<SServed> served;
    ULONGLONG ullEnd = GetTickCount64() + dwWaitMs;
    for (;;) {
        for (const std::wstring& line : journal.LinesSince(nMark)) {
            if (line.compare(0, 7, L"served ") != 0) continue;
            SServed stServed = ParseServed(line);
            if (!pid.empty() && stServed.pid == pid) served.push_back(stServed);
        }
        if (!served.empty() || pid.empty() || GetTickCount64() >= ullEnd) return served;
        Sleep(100);
    }
}

// The request of one host was answered for its destination: one served line for its pid,
// in its session, result "encrypted", with the destination as the target.
bool ExpectServed(SCheckResult& check, const std::wstring& name, const CJournal& journal, size_t nMark,
                  const SHostResult& host, const std::wstring& destination, CVerdict* pVerdict,
                  std::vector<SServed>* pAll)
{
    std::vector<SServed> served = ServedFor(journal, nMark, host.Value(L"pid"), JOURNAL_WAIT_MS);
    if (served.empty()) {
        pVerdict->Fail(name + L": the journal has no served line for pid " + host.Value(L"pid"));
        return false;
    }
    const SServed& stServed = served.back();
    check.Fact((name + L".journal").c_str(), stServed.line);
    if (pAll != nullptr) pAll->push_back(stServed);
    bool bOk = true;
    if (stServed.result != L"encrypted") {
        pVerdict->Fail(name + L": the service answered with result " + stServed.result);
        bOk = false;
    }
    if (!SameText(PlainPath(stServed.target), PlainPath(destination))) {
        pVerdict->Fail(name + L": the service encrypted " + stServed.target + L", not " + destination);
        bOk = false;
    }
    if (stServed.session != host.Value(L"session")) {
        pVerdict->Fail(name + L": the service saw the requester in session " + stServed.session +
                       L", the host runs in " + host.Value(L"session"));
        bOk = false;
    }
    return bOk;
}

// No answer at all for the requester: what a refused host must leave in the journal.
void ExpectNotServed(SCheckResult& check, const std::wstring& name, const CJournal& journal, size_t nMark,
                     const SHostResult& host, CVerdict* pVerdict)
{
    std::vector<SServed> served = ServedFor(journal, nMark, host.Value(L"pid"), 0);
    if (served.empty()) return;
    check.Fact((name + L".journal").c_str(), served.back().line);
    pVerdict->Fail(name + L": the service answered the refused host");
}

// zmrIFF01 through a host of the width: 1 for a protected file.
SHostResult CheckFile(const CKitRun& run, EWidth eWidth, const std::wstring& path)
{
    SHostStart stStart;
    stStart.eWidth = eWidth;
    return RunHost(run, stStart, {L"check", path}, HostTimeout(run));
}

void ExpectProtected(const CKitRun& run, SCheckResult& check, const std::wstring& name, EWidth eWidth,
                     const std::wstring& path, const wchar_t* pszExpected, CVerdict* pVerdict)
{
    SHostResult result = CheckFile(run, eWidth, path);
    HostFacts(check, name, result, {L"status"});
    if (!HostFinished(result, name, pVerdict)) return;
    if (result.Value(L"status") != pszExpected)
        pVerdict->Fail(name + L": zmrIFF01 gave " + result.Value(L"status") + L" for " + path + L", not " +
                       pszExpected);
}

// The channel checks' own files, in the run's work folder.
std::wstring ChannelDir(const CKitRun& run)
{
    std::wstring dir = run.paths.workDir + L"\\channel";
    CreateDirectoryW(dir.c_str(), NULL);
    return dir;
}

// A plain source: no DRM header, some kilobytes of text.
bool WriteSource(const std::wstring& path)
{
    std::wstring text;
    for (int i = 0; i < 64; ++i)
        text += L"zeded4ed-verify: a plain attachment that the agent is asked to protect, line " + std::to_wstring(i) +
                L"\r\n";
    return WriteTextFile(path, text);
}

SHostResult Encrypt(const CKitRun& run, const SHostStart& stStart, const wchar_t* pszOp, const std::wstring& source,
                    const std::wstring& destination, DWORD dwTimeoutMs)
{
    return RunHost(run, stStart, {pszOp, source, destination}, dwTimeoutMs);
}

void CheckLoad(CKitRun& run, EWidth eWidth)
{
    const bool bX86 = eWidth == EWidth::X86;
    SCheckResult& check =
        run.Add(bX86 ? L"load.x86" : L"load.x64",
                bX86 ? L"ZEDED4ED32.dll loads in a 32-bit host, under WOW64" : L"ZEDED4ED64.dll loads in a 64-bit host",
                bX86 ? L"the host loads the package's 32-bit DLL and binds its five exports; width=32 wow64=1"
                     : L"the host loads the package's 64-bit DLL and binds its five exports; width=64 wow64=0");
    SHostStart stStart;
    stStart.eWidth = eWidth;
    SHostResult result = RunHost(run, stStart, {L"info"}, HostTimeout(run));
    const std::wstring& dll = run.paths.dll[static_cast<int>(eWidth)];
    check.Fact(L"expected-dll", dll);
    HostFacts(check, L"host", result,
              {L"width", L"wow64", L"dll", L"integrity", L"session", L"pid", L"elevated", L"virtualization", L"error"});
    CVerdict verdict;
    if (HostFinished(result, L"host", &verdict)) {
        if (result.Value(L"width") != (bX86 ? L"32" : L"64"))
            verdict.Fail(L"the host is " + result.Value(L"width") + L"-bit");
        if (result.Value(L"wow64") != (bX86 ? L"1" : L"0"))
            verdict.Fail(bX86 ? L"the 32-bit host does not run under WOW64" : L"the 64-bit host runs under WOW64");
        if (!SameText(result.Value(L"dll"), dll)) verdict.Fail(L"the host loaded " + result.Value(L"dll"));
    }
    verdict.Judge(check, L"loaded " + result.Value(L"dll"));
}

void CheckRequest(CKitRun& run, EWidth eWidth, std::vector<SServed>* pServed)
{
    const bool bX86 = eWidth == EWidth::X86;
    SCheckResult& check = run.Add(
        bX86 ? L"request.x86" : L"request.x64",
        bX86 ? L"the service answers zmrIFF02 and zmrIFF05 of a 32-bit host in the user's session"
             : L"the service answers zmrIFF02 and zmrIFF05 of a 64-bit host in the user's session",
        L"from a medium-integrity host both give status 0; zmrIFF01 gives 0 for the source and 1 for both copies; "
        L"the journal has a served line for each host's pid, in its session, result=encrypted, target the copy");
    const std::wstring dir = ChannelDir(run);
    const std::wstring width = WidthName(eWidth);
    const std::wstring source = dir + L"\\request-" + width + L".KIT";
    const std::wstring copy02 = dir + L"\\request-" + width + L"-iff02.KIT";
    const std::wstring copy05 = dir + L"\\request-" + width + L"-iff05.KIT";
    CVerdict verdict;
    if (!WriteSource(source)) {
        check.Set(EOutcome::Fail, L"cannot write the source " + source + L": " + ErrorText(GetLastError()));
        return;
    }
    check.Fact(L"source", source);

    CJournal journal(run.paths.journal);
    SHostStart stStart;
    stStart.eWidth = eWidth;
    const struct {
        const wchar_t* pszName;
        const wchar_t* pszOp;
        const std::wstring* pCopy;
    } requests[] = {{L"zmrIFF02", L"encrypt", &copy02}, {L"zmrIFF05", L"ade", &copy05}};
    for (const auto& request : requests) {
        size_t nMark = journal.Mark();
        SHostResult result = Encrypt(run, stStart, request.pszOp, source, *request.pCopy, HostTimeout(run));
        HostFacts(check, request.pszName, result, {L"status", L"ms", L"pid", L"session", L"integrity"});
        if (!HostFinished(result, request.pszName, &verdict)) continue;
        ExpectIntegrity(run, check, result, L"medium", &verdict);
        if (result.Value(L"status") != L"0")
            verdict.Fail(std::wstring(request.pszName) + L" gave status " + result.Value(L"status"));
        ExpectServed(check, request.pszName, journal, nMark, result, *request.pCopy, &verdict, pServed);
    }
    ExpectProtected(run, check, L"check.source", eWidth, source, L"0", &verdict);
    ExpectProtected(run, check, L"check.iff02", eWidth, copy02, L"1", &verdict);
    ExpectProtected(run, check, L"check.iff05", eWidth, copy05, L"1", &verdict);
    verdict.Judge(check, L"both requests answered, both copies protected");
}

void CheckSessionDirectory(CKitRun& run, const std::vector<SServed>& served)
{
    SCheckResult& check = run.Add(
        L"request.session-directory",
        L"the service, in its own session, reaches each reply event through the user's session directory",
        L"every served line of the requests names its reply event as \\Sessions\\<user session>\\BaseNamedObjects\\"
        L"ZMRFA.ENC_<pid>_...");
    check.Fact(L"user-session", run.traits.dwUserSession);
    check.Fact(L"service-session", run.traits.dwServiceSession);
    const std::wstring directory =
        L"\\Sessions\\" + std::to_wstring(run.traits.dwUserSession) + L"\\BaseNamedObjects\\";
    CVerdict verdict;
    if (served.empty()) verdict.Fail(L"no request was served, so no reply event can be judged");
    for (size_t i = 0; i < served.size(); ++i) {
        check.Fact((L"reply." + std::to_wstring(i + 1)).c_str(), served[i].reply);
        const std::wstring expected = directory + L"ZMRFA.ENC_" + served[i].pid + L"_";
        if (!SameText(served[i].reply.substr(0, expected.size()), expected))
            verdict.Fail(L"the service opened " + served[i].reply + L" for pid " + served[i].pid + L", not " +
                         expected + L"...");
    }
    if (!run.traits.bSessionsSeparate) {
        check.Set(EOutcome::NotDecidable, REASON_ONE_SESSION);
        return;
    }
    verdict.Judge(check, L"each reply event was opened in \\Sessions\\" + std::to_wstring(run.traits.dwUserSession));
}

// The listed markers whose name ends with the file's name.
std::vector<std::wstring> MarkersOf(const std::vector<std::wstring>& markers, const std::wstring& fileName)
{
    std::vector<std::wstring> found;
    for (const std::wstring& marker : markers)
        if (EndsWithText(marker, L"_" + fileName)) found.push_back(marker);
    return found;
}

void CheckMarker(CKitRun& run)
{
    SCheckResult& check = run.Add(
        L"marker", L"the service sees a marker held with zmrIFF03 in the host's session, and not after zmrIFF04",
        L"while held, the service lists \\Sessions\\<host session>\\BaseNamedObjects\\FIE@<host pid>_<file name>; "
        L"after zmrIFF04 and the host's end, no such marker");
    // The name is the driver's own, so that no other marker can be taken for it.
    const std::wstring fileName = L"kit" + std::to_wstring(GetCurrentProcessId()) + L".KIT";
    const std::wstring file = ChannelDir(run) + L"\\" + fileName;
    if (!WriteSource(file)) {
        check.Set(EOutcome::Fail, L"cannot write " + file + L": " + ErrorText(GetLastError()));
        return;
    }
    CVerdict verdict;
    SHostStart stStart;
    stStart.eWidth = EWidth::X86;
    CHostProcess host;
    std::vector<std::wstring> held, after;
    bool bHeld = false, bListedHeld = false;
    if (host.Start(run, stStart, {L"mark", file})) {
        bHeld = host.WaitForKey(L"held", HELD_WAIT_MS);
        if (bHeld) bListedHeld = ServiceListMarkers(run, &held, LISTING_WAIT_MS);
        host.Continue();
    }
    SHostResult result = host.Finish(HostTimeout(run));
    bool bListedAfter = ServiceListMarkers(run, &after, LISTING_WAIT_MS);
    HostFacts(check, L"host", result, {L"status03", L"held", L"status04", L"pid", L"session"});
    if (!HostFinished(result, L"host", &verdict) || !bHeld) {
        if (!bHeld) verdict.Fail(L"the host never said it held the marker");
        verdict.Judge(check, L"");
        return;
    }
    const std::wstring expected = L"\\Sessions\\" + result.Value(L"session") + L"\\BaseNamedObjects\\FIE@" +
                                  result.Value(L"pid") + L"_" + fileName;
    check.Fact(L"expected-marker", expected);
    std::vector<std::wstring> heldOurs = MarkersOf(held, fileName), afterOurs = MarkersOf(after, fileName);
    for (const std::wstring& marker : heldOurs) check.Fact(L"listed-while-held", marker);
    for (const std::wstring& marker : afterOurs) check.Fact(L"listed-after", marker);
    check.Fact(L"markers-listed-while-held", held.size());
    if (!bListedHeld) {
        verdict.Fail(L"the service did not list its markers while the host held one");
    } else if (heldOurs.size() != 1 || !SameText(heldOurs[0], expected)) {
        verdict.Fail(heldOurs.empty() ? L"the service did not see the marker"
                                      : L"the service saw the marker elsewhere");
    }
    if (!bListedAfter) {
        verdict.Fail(L"the service did not list its markers after zmrIFF04");
    } else if (!afterOurs.empty()) {
        verdict.Fail(L"the marker is still there after zmrIFF04");
    }
    verdict.Judge(check, L"listed as " + expected + L" while held, gone afterwards");
}

// A path of exactly nChars characters under dir, its folders made: the "\\?\" form makes
// them whatever the system's long-path setting.
bool MakeLongPath(const std::wstring& dir, size_t nChars, std::wstring* pPath, std::vector<std::wstring>* pFolders)
{
    const std::wstring name = L"\\long-destination.KIT";
    std::wstring path = dir;
    if (!CreateDirectoryW(path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    pFolders->push_back(path);
    while (path.size() + name.size() < nChars) {
        size_t nLeft = nChars - name.size() - path.size();
        // A folder name of at most 100 characters, and none of a single character.
        size_t nSegment = nLeft > 101 ? 100 : (nLeft > 1 ? nLeft - 1 : 0);
        if (nLeft > 101 && nLeft - 101 < 2) nSegment = 90;
        if (nSegment == 0) return false;
        path += L"\\" + std::wstring(nSegment, L'd');
        if (!CreateDirectoryW((L"\\\\?\\" + path).c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        pFolders->push_back(path);
    }
    *pPath = path + name;
    return pPath->size() == nChars;
}

void RemoveLongPath(const std::wstring& path, const std::vector<std::wstring>& folders)
{
    DeleteFileW((L"\\\\?\\" + path).c_str());
    for (size_t i = folders.size(); i > 0; --i) RemoveDirectoryW((L"\\\\?\\" + folders[i - 1]).c_str());
}

void CheckLongPath(CKitRun& run)
{
    SCheckResult& check = run.Add(
        L"longpath", L"a destination of 300 characters is served, whatever the system's long-path setting",
        L"zmrIFF02 to a 300-character destination gives status 0 from hosts of both widths, the service encrypts "
        L"that path, and zmrIFF01 gives 1 for it");
    DWORD dwEnabled = 0;
    check.Fact(L"LongPathsEnabled",
               ReadMachineDword(L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", L"LongPathsEnabled", &dwEnabled)
                   ? std::to_wstring(dwEnabled)
                   : std::wstring(L"absent"));
    const std::wstring dir = ChannelDir(run);
    const std::wstring source = dir + L"\\long-source.KIT";
    std::wstring destination;
    std::vector<std::wstring> folders;
    if (!WriteSource(source) || !MakeLongPath(dir + L"\\long", LONG_PATH_CHARS, &destination, &folders)) {
        check.Set(EOutcome::Fail,
                  L"cannot prepare the long destination under " + dir + L": " + ErrorText(GetLastError()));
        RemoveLongPath(destination, folders);
        return;
    }
    check.Fact(L"destination", destination);
    check.Fact(L"destination-chars", destination.size());
    CJournal journal(run.paths.journal);
    CVerdict verdict;
    for (EWidth eWidth : {EWidth::X86, EWidth::X64}) {
        const std::wstring name = WidthName(eWidth);
        DeleteFileW((L"\\\\?\\" + destination).c_str());
        SHostStart stStart;
        stStart.eWidth = eWidth;
        size_t nMark = journal.Mark();
        SHostResult result = Encrypt(run, stStart, L"encrypt", source, destination, HostTimeout(run));
        HostFacts(check, name, result, {L"status", L"ms", L"pid"});
        if (!HostFinished(result, name, &verdict)) continue;
        if (result.Value(L"status") != L"0") {
            verdict.Fail(name + L": zmrIFF02 gave status " + result.Value(L"status"));
            continue;
        }
        ExpectServed(check, name, journal, nMark, result, destination, &verdict, nullptr);
        ExpectProtected(run, check, name + L".check", eWidth, destination, L"1", &verdict);
    }
    RemoveLongPath(destination, folders);
    verdict.Judge(check, L"served from both widths");
}

// The user's LocalLow folder, where a low-integrity process may write.
bool LocalLowDir(std::wstring* pDir)
{
    PWSTR pszPath = NULL;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, KF_FLAG_CREATE, NULL, &pszPath))) return false;
    *pDir = std::wstring(pszPath) + L"\\zeded4ed-verify." + std::to_wstring(GetCurrentProcessId());
    CoTaskMemFree(pszPath);
    // Made by the driver, it takes the low label that LocalLow hands down.
    return CreateDirectoryW(pDir->c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Restarts the service as asked; the ready line it wrote goes into the facts.
bool RestartService(const CKitRun& run, SCheckResult& check, bool bLowLabel, CVerdict* pVerdict)
{
    CJournal journal(run.paths.journal);
    size_t nMark = journal.Mark();
    std::wstring error;
    bool bStarted = (!ServiceRunning() || ServiceStop(SERVICE_WAIT_MS, &error)) &&
                    ServiceStart(run, bLowLabel, SERVICE_WAIT_MS, &error);
    check.Fact(L"service.ready", journal.WaitFor(nMark, L"ready ", 0));
    if (!bStarted)
        pVerdict->Fail(std::wstring(L"the service could not be restarted ") +
                       (bLowLabel ? L"with --low-label: " : L"without --low-label: ") + error);
    return bStarted;
}

void CheckLowIntegrity(CKitRun& run)
{
    const std::wstring dir = ChannelDir(run);
    const std::wstring source = dir + L"\\low-source.KIT";
    std::wstring lowDir;
    const bool bPrepared = WriteSource(source) && LocalLowDir(&lowDir);
    const DWORD dwPrepareError = GetLastError();
    CJournal journal(run.paths.journal);
    SHostStart stStart;
    stStart.eWidth = EWidth::X86;
    stStart.eIntegrity = EIntegrity::Low;

    {
        SCheckResult& check = run.Add(
            L"low.labelled", L"a low-integrity host is served when the agent's objects carry the low label",
            L"with the service restarted with --low-label, zmrIFF02 from a host with the user's token lowered to "
            L"S-1-16-4096 gives status 0 for a copy in LocalLow, served for its pid, and the copy is protected");
        CVerdict verdict;
        if (!bPrepared) {
            check.Set(EOutcome::Fail,
                      L"cannot prepare the source and the LocalLow folder: " + ErrorText(dwPrepareError));
        } else if (RestartService(run, check, true, &verdict)) {
            const std::wstring copy = lowDir + L"\\low-copy.KIT";
            check.Fact(L"destination", copy);
            size_t nMark = journal.Mark();
            SHostResult result = Encrypt(run, stStart, L"encrypt", source, copy, HostTimeout(run));
            HostFacts(check, L"host", result, {L"status", L"ms", L"pid", L"session", L"integrity", L"integrity-rid"});
            if (HostFinished(result, L"host", &verdict)) {
                ExpectIntegrity(run, check, result, L"low", &verdict);
                if (result.Value(L"status") != L"0") verdict.Fail(L"zmrIFF02 gave status " + result.Value(L"status"));
                ExpectServed(check, L"host", journal, nMark, result, copy, &verdict, nullptr);
                ExpectProtected(run, check, L"check", EWidth::X86, copy, L"1", &verdict);
            }
            if (verdict.Ok() && !run.traits.bAccessEnforced && result.Value(L"integrity") != L"low") {
                // The system did not lower the host: that it was served says nothing of the label.
                check.Fact(L"seen", L"served, at " + result.Value(L"integrity") + L" integrity");
                check.Set(EOutcome::NotDecidable, ReasonNotEnforced(run.traits));
            } else {
                verdict.Judge(check, L"the low host was served");
            }
        } else {
            verdict.Judge(check, L"");
        }
    }
    {
        const std::wstring expected =
            L"with the service restarted without --low-label, zmrIFF02 from the low host gives 4099 in less than " +
            std::to_wstring(AT_ONCE_MS) + L" ms, and nothing is served for it";
        SCheckResult& check =
            run.Add(L"low.unlabelled", L"without the low label, a low-integrity host fails at once, not after a wait",
                    expected.c_str());
        CVerdict verdict;
        // Also where this cannot be decided: the service runs as install left it afterwards.
        if (RestartService(run, check, false, &verdict) && bPrepared) {
            const std::wstring copy = lowDir + L"\\unlabelled-copy.KIT";
            size_t nMark = journal.Mark();
            SHostResult result = Encrypt(run, stStart, L"encrypt", source, copy, HostTimeout(run));
            HostFacts(check, L"host", result, {L"status", L"ms", L"pid", L"integrity", L"integrity-rid"});
            if (HostFinished(result, L"host", &verdict)) {
                ExpectIntegrity(run, check, result, L"low", &verdict);
                if (result.Value(L"status") != L"4099")
                    verdict.Fail(L"zmrIFF02 gave status " + result.Value(L"status") + L", not 4099");
                if (result.Number(L"ms") > AT_ONCE_MS)
                    verdict.Fail(L"the failure took " + result.Value(L"ms") + L" ms");
                ExpectNotServed(check, L"host", journal, nMark, result, &verdict);
            }
            // Where nothing is enforced the low host reaches the objects like any other:
            // what it got is a fact, not a verdict.
            if (!run.traits.bAccessEnforced) {
                if (!verdict.Ok()) check.Fact(L"seen", verdict.Why());
                check.Set(EOutcome::NotDecidable, ReasonNotEnforced(run.traits));
            } else {
                verdict.Judge(check, L"refused at once with 4099");
            }
        } else {
            if (!bPrepared) verdict.Fail(L"cannot prepare the source and the LocalLow folder");
            verdict.Judge(check, L"");
        }
    }
    if (!lowDir.empty()) RemoveTree(lowDir);
}

void CheckAppContainer(CKitRun& run)
{
    const std::wstring expected =
        L"zmrIFF02 from a 64-bit host in the kit's app container (no capabilities) gives 4099 (the library's refusal) "
        L"or 4098 (the agent's files are out of the container's sight) in less than " +
        std::to_wstring(AT_ONCE_MS) + L" ms; no copy, nothing served";
    SCheckResult& check = run.Add(L"appcontainer", L"a host in an app container is refused at once", expected.c_str());
    PSID pSid = NULL;
    DWORD dwError = 0;
    if (!KitAppContainerSid(&pSid, &dwError)) {
        check.Fact(L"profile-error", ErrorText(dwError));
        check.Set(EOutcome::NotDecidable, REASON_NO_APP_CONTAINERS);
        return;
    }
    // The container reads nothing of the user's profile, the package and the work folder
    // among it: the host, the DLL and the source go into a folder that grants it access.
    const std::wstring dir = ChannelDir(run) + L"\\container";
    const std::wstring host = dir + L"\\verify-host.exe";
    const std::wstring dll = dir + L"\\ZEDED4ED64.dll";
    const std::wstring source = dir + L"\\container-source.KIT";
    const std::wstring copy = dir + L"\\container-copy.KIT";
    bool bPrepared = (CreateDirectoryW(dir.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS) &&
                     GrantAppContainer(dir, true, &dwError);
    if (bPrepared) {
        bPrepared = CopyFileW(run.paths.host[static_cast<int>(EWidth::X64)].c_str(), host.c_str(), FALSE) &&
                    CopyFileW(run.paths.dll[static_cast<int>(EWidth::X64)].c_str(), dll.c_str(), FALSE) &&
                    WriteSource(source);
        if (!bPrepared) dwError = GetLastError();
    }
    if (!bPrepared) {
        check.Set(EOutcome::Fail, L"cannot prepare the container's folder " + dir + L": " + ErrorText(dwError));
        return;
    }
    CKitRun contained;
    contained.paths = run.paths;
    contained.paths.host[static_cast<int>(EWidth::X64)] = host;
    contained.paths.dll[static_cast<int>(EWidth::X64)] = dll;
    contained.traits = run.traits;
    contained.dwRequestTimeoutMs = run.dwRequestTimeoutMs;
    SHostStart stStart;
    stStart.eWidth = EWidth::X64;
    stStart.bAppContainer = true;
    stStart.hostExe = host;

    CJournal journal(run.paths.journal);
    size_t nMark = journal.Mark();
    SHostResult result = Encrypt(contained, stStart, L"encrypt", source, copy, HostTimeout(run));
    HostFacts(check, L"host", result, {L"status", L"ms", L"pid", L"app-container", L"integrity"});
    CVerdict verdict;
    if (HostFinished(result, L"host", &verdict)) {
        if (result.Value(L"app-container") != L"1") verdict.Fail(L"the host does not run in an app container");
        const std::wstring status = result.Value(L"status");
        if (status != L"4099" && status != L"4098") verdict.Fail(L"zmrIFF02 gave status " + status);
        if (result.Number(L"ms") > AT_ONCE_MS) verdict.Fail(L"the refusal took " + result.Value(L"ms") + L" ms");
        if (GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES) verdict.Fail(L"a copy was made: " + copy);
        ExpectNotServed(check, L"host", journal, nMark, result, &verdict);
    }
    verdict.Judge(check, L"refused at once with " + result.Value(L"status"));
}

void CheckMutexHeld(CKitRun& run)
{
    const DWORD dwBound = AGENT_FREE_SLOT_WAIT_MS;
    const std::wstring expected = L"while a second host holds the request mutex, zmrIFF02 gives 4100 after about " +
                                  std::to_wstring(dwBound / 1000) + L" s: not before " +
                                  std::to_wstring((dwBound - 5000) / 1000) + L" s, not after " +
                                  std::to_wstring((dwBound + 10000) / 1000) + L" s";
    SCheckResult& check =
        run.Add(L"mutex.held", L"a request mutex held by another process of the user ends in 4100 within the bound",
                expected.c_str());
    if (run.bQuick) {
        check.Set(EOutcome::NotDecidable, L"skipped with --quick");
        return;
    }
    const std::wstring dir = ChannelDir(run);
    const std::wstring source = dir + L"\\mutex-source.KIT";
    const std::wstring copy = dir + L"\\mutex-copy.KIT";
    if (!WriteSource(source)) {
        check.Set(EOutcome::Fail, L"cannot write " + source + L": " + ErrorText(GetLastError()));
        return;
    }
    CVerdict verdict;
    SHostStart stHolder;
    stHolder.eWidth = EWidth::X64;
    CHostProcess holder;
    SHostResult result;
    bool bHeld = false;
    if (holder.Start(run, stHolder, {L"hold-mutex"}) && holder.WaitForKey(L"held", HELD_WAIT_MS)) {
        bHeld = true;
        SHostStart stStart;
        stStart.eWidth = EWidth::X86;
        result = Encrypt(run, stStart, L"encrypt", source, copy, dwBound + HostTimeout(run));
    }
    holder.Continue();
    SHostResult held = holder.Finish(HostTimeout(run));
    HostFacts(check, L"holder", held, {L"held", L"error", L"pid"});
    if (!HostFinished(held, L"holder", &verdict) || !bHeld || held.Value(L"held") != L"1") {
        verdict.Fail(L"the second host did not hold the request mutex");
        verdict.Judge(check, L"");
        return;
    }
    HostFacts(check, L"host", result, {L"status", L"ms", L"pid"});
    if (HostFinished(result, L"host", &verdict)) {
        const DWORD dwMs = result.Number(L"ms");
        if (result.Value(L"status") != L"4100")
            verdict.Fail(L"zmrIFF02 gave status " + result.Value(L"status") + L", not 4100");
        if (dwMs > dwBound + 10000) verdict.Fail(L"the request gave up after " + result.Value(L"ms") + L" ms");
        if (dwMs < dwBound - 5000) verdict.Fail(L"the request gave up after only " + result.Value(L"ms") + L" ms");
    }
    verdict.Judge(check, L"4100 after " + result.Value(L"ms") + L" ms");
}

double DoubleOf(const SHostResult& result, const wchar_t* pszKey)
{
    std::wstring value = result.Value(pszKey);
    return value.empty() ? 0 : wcstod(value.c_str(), nullptr);
}

void MeasureTimings(CKitRun& run)
{
    const std::wstring dir = ChannelDir(run);
    const std::wstring source = dir + L"\\timing-source.KIT";
    const std::wstring copy = dir + L"\\timing-copy.KIT";
    const DWORD dwCalls = run.bQuick ? 10 : 50;
    bool bSource = WriteSource(source);
    for (EWidth eWidth : {EWidth::X86, EWidth::X64}) {
        SHostStart stStart;
        stStart.eWidth = eWidth;
        SHostResult result;
        if (bSource)
            result = RunHost(run, stStart, {L"timing", source, copy, std::to_wstring(dwCalls)},
                             dwCalls * 2 * 1000 + HostTimeout(run));
        CVerdict verdict;
        if (!bSource) verdict.Fail(L"cannot write " + source);
        bool bRan = bSource && HostFinished(result, L"host", &verdict);
        STiming iff01, iff02;
        iff01.name = std::wstring(L"zmrIFF01 ") + WidthName(eWidth);
        iff02.name = std::wstring(L"zmrIFF02 ") + WidthName(eWidth);
        iff01.floorName = L"open, read the first 512 bytes, close";
        iff02.floorName = L"CopyFileW onto the same destination";
        if (bRan) {
            iff01.dMsPerCall = DoubleOf(result, L"iff01.ms-per-call");
            iff01.dFloorMsPerCall = DoubleOf(result, L"iff01.floor-ms-per-call");
            iff02.dMsPerCall = DoubleOf(result, L"iff02.ms-per-call");
            iff02.dFloorMsPerCall = DoubleOf(result, L"iff02.floor-ms-per-call");
            iff01.dwCalls = iff02.dwCalls = result.Number(L"calls", 0);
        } else {
            // Kept in the report as not measured, with the reason.
            iff01.floorName = iff02.floorName = L"not measured: " + verdict.Why();
        }
        run.timings.push_back(iff01);
        run.timings.push_back(iff02);
    }
}

}  // namespace

void RunChannelChecks(CKitRun& run)
{
    CheckLoad(run, EWidth::X86);
    CheckLoad(run, EWidth::X64);
    std::vector<SServed> served;
    CheckRequest(run, EWidth::X86, &served);
    CheckRequest(run, EWidth::X64, &served);
    CheckSessionDirectory(run, served);
    CheckMarker(run);
    CheckLongPath(run);
    CheckAppContainer(run);
    MeasureTimings(run);
    CheckMutexHeld(run);
    // Last: they restart the service, and leave it as install left it.
    CheckLowIntegrity(run);
}
