// zeded4ed-verify: what the kit's parts share. The driver (this folder) runs as the user in
// the user's session, starts the kit's hosts of both widths, talks to the agent stand-in
// installed as a LocalSystem service, and writes the report.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class EOutcome { Pass, Fail, NotDecidable };
enum class EWidth { X86 = 0, X64 = 1 };
enum class EIntegrity { AsUser, Low };

// The service the kit installs, and the place where it keeps its state and journal.
constexpr wchar_t KIT_SERVICE_NAME[] = L"zeded4ed-verify-agent";
constexpr wchar_t KIT_SERVICE_DISPLAY_NAME[] = L"ZEDED4ED verification kit: agent stand-in";
// Under %ProgramData%: the journal (readable by users) and install's record and backup
// (administrators only).
constexpr wchar_t KIT_STATE_FOLDER[] = L"zeded4ed-verify";
constexpr wchar_t KIT_JOURNAL_FILE[] = L"journal.txt";
// Under %ProgramFiles%: the service's own copy of agent-sim.exe, which only administrators
// may replace (a LocalSystem service must never run a file that a user can write).
constexpr wchar_t KIT_PROGRAM_FOLDER[] = L"zeded4ed-verify";
// The recording companion's own dependency, which install places beside the companion
// (AGENT_COMPANION_DLL_32 and _64) in the DE-RUZ folder: one name per width, since both
// lie in one folder.
constexpr wchar_t KIT_COMPANION_DEPENDENCY_DLL_32[] = L"ZMRPEDEP32.dll";
constexpr wchar_t KIT_COMPANION_DEPENDENCY_DLL_64[] = L"ZMRPEDEP64.dll";
// The automatic-encryption list that the service writes as the policy store.
constexpr wchar_t KIT_POLICY_TEXT[] = L".KIT;.TXT;";

struct SFact {
    std::wstring name;
    std::wstring value;
};

struct SCheckResult {
    std::wstring id;        // dotted, stable: "request.x86", "folders.policy", ...
    std::wstring title;     // what a PASS proves, one line
    std::wstring expected;  // what the check expected to see
    EOutcome outcome = EOutcome::NotDecidable;
    std::wstring reason;  // what was seen: why it failed, why it cannot be decided here
    std::vector<SFact> facts;

    SCheckResult& Fact(const wchar_t* pszName, const std::wstring& value);
    SCheckResult& Fact(const wchar_t* pszName, unsigned long long ullValue);
    SCheckResult& Set(EOutcome eOutcome, const std::wstring& reason);
};

struct STiming {
    std::wstring name;       // "zmrIFF01", "zmrIFF02"
    std::wstring floorName;  // what the floor measures
    double dMsPerCall = 0;
    double dFloorMsPerCall = 0;
    DWORD dwCalls = 0;
};

// What this system enforces, found by the driver's self-tests before any check.
struct SSystemTraits {
    bool bAccessEnforced = false;    // an object with a deny entry for this user could not be opened
    bool bSessionsSeparate = false;  // the service's session differs from the user's
    bool bAppContainers = false;     // an app-container process can be started here
    DWORD dwUserSession = 0;
    DWORD dwServiceSession = 0;
    std::wstring accessTest;  // what the self-test saw, for the report
};

// Where the kit's files are: found from the driver's own folder, <package>\verify.
struct SKitPaths {
    std::wstring kitDir;          // <package>\verify
    std::wstring packageDir;      // <package>
    std::wstring dll[2];          // <package>\x86\ZEDED4ED32.dll, <package>\x64\ZEDED4ED64.dll
    std::wstring host[2];         // <package>\verify\x86\verify-host.exe, ...\x64\...
    std::wstring zedctl[2];       // <package>\x86\zedctl.exe, <package>\x64\zedctl.exe
    std::wstring deruzDir;        // C:\Windows\deruz, as the library finds it
    std::wstring workDir;         // this run's files, in the user's temporary folder; removed at the end
    std::wstring journal;         // %ProgramData%\zeded4ed-verify\journal.txt
    std::wstring companionCalls;  // the recording companion writes its calls here (workDir)
};

// One run of `zeded4ed-verify run`: what the checks read and add to.
class CKitRun {
public:
    SKitPaths paths;
    SSystemTraits traits;
    bool bQuick = false;               // --quick: skip the checks that take half a minute
    DWORD dwRequestTimeoutMs = 30000;  // how long the driver lets one request run
    std::vector<SCheckResult> checks;
    std::vector<STiming> timings;

    // A new check, NOT DECIDABLE until set. The reference holds until the next Add.
    SCheckResult& Add(const wchar_t* pszId, const wchar_t* pszTitle, const wchar_t* pszExpected);
};

// What one verify-host run printed: its key=value lines, in order.
struct SHostResult {
    bool bStarted = false;   // the process was created
    bool bTimedOut = false;  // ended by the driver after the timeout
    DWORD dwExitCode = 0;
    DWORD dwElapsedMs = 0;   // from the start to the end of the process
    DWORD dwStartError = 0;  // why it could not start
    std::vector<SFact> values;
    std::wstring output;  // everything it printed, for the report

    // The value of the last line with that key; empty when there is none.
    std::wstring Value(const wchar_t* pszKey) const;
    // The value as a number; dwDefault when absent or not a number.
    DWORD Number(const wchar_t* pszKey, DWORD dwDefault = 0xFFFFFFFF) const;
};

// How a host is started.
struct SHostStart {
    EWidth eWidth = EWidth::X64;
    EIntegrity eIntegrity = EIntegrity::AsUser;
    bool bAppContainer = false;  // in an app container (fails when the system has none)
    std::wstring hostExe;        // another copy of verify-host.exe; empty: the kit's own
};

// A verify-host that runs while the driver does other work: it prints lines and waits for
// a line on its standard input (mark, hold-mutex).
class CHostProcess {
public:
    CHostProcess() = default;
    ~CHostProcess();  // ends the process if it still runs
    CHostProcess(const CHostProcess&) = delete;
    CHostProcess& operator=(const CHostProcess&) = delete;

    bool Start(const CKitRun& run, const SHostStart& stStart, const std::vector<std::wstring>& args);
    // Waits until a line with that key was printed; false after the timeout or the end.
    bool WaitForKey(const wchar_t* pszKey, DWORD dwTimeoutMs);
    // Writes one line to its standard input (it goes on).
    void Continue();
    // Waits for the end and gives what it printed.
    SHostResult Finish(DWORD dwTimeoutMs);

private:
    struct SImpl;
    SImpl* m_pImpl = nullptr;
};

// Runs a host to its end: verify-host --dll <width's DLL> <args...>.
SHostResult RunHost(const CKitRun& run, const SHostStart& stStart, const std::vector<std::wstring>& args,
                    DWORD dwTimeoutMs);

// Any program (zedctl) as the user, to its end; its output in result.output, lines of
// key=value parsed where there are any.
SHostResult RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args, DWORD dwTimeoutMs);

// The service, controlled as the user (install grants the interactive user start, stop
// and status, and nothing else).
bool ServiceStop(DWORD dwTimeoutMs, std::wstring* pError);
// Starts it, with --low-label as a start argument when asked, and waits for its ready line
// in the journal.
bool ServiceStart(const CKitRun& run, bool bLowLabel, DWORD dwTimeoutMs, std::wstring* pError);
bool ServiceRunning();

// The service's journal: lines appended by the service, read by the user.
class CJournal {
public:
    explicit CJournal(const std::wstring& path) : m_path(path) {}
    // How many lines it holds now: a mark to read from.
    size_t Mark() const;
    std::vector<std::wstring> LinesSince(size_t nMark) const;
    // Waits until a line after nMark starts with pszPrefix; that line, or empty after the
    // timeout.
    std::wstring WaitFor(size_t nMark, const wchar_t* pszPrefix, DWORD dwTimeoutMs) const;

private:
    std::wstring m_path;
};

// Asks the service to list the file-in-use markers that it sees, in every session's
// object directory; false when it did not answer in time.
bool ServiceListMarkers(const CKitRun& run, std::vector<std::wstring>* pMarkers, DWORD dwTimeoutMs);

// The checks, each group in its own file.
void RunChannelChecks(
    CKitRun& run);                  // loads, requests, markers, low integrity, app container, long paths, mutex, timing
void RunGuardChecks(CKitRun& run);  // the objects, the folders, the planted cache, the log, the companion, doctor

// Gives the kit's app container read and execute on a folder and on what it will hold
// (and modify where bWrite), added to the folder's own list: an app container reads no
// file of the user's profile otherwise. False (and the error) when it cannot.
bool GrantAppContainer(const std::wstring& folder, bool bWrite, DWORD* pdwError);
