// What the driver's own files share beside Kit.h: exit codes, output, the kit's folders,
// the facts of the machine, the report, and the three subcommands.
#pragma once

#include "ErrorText.h"
#include "Kit.h"

#include <string>
#include <vector>

enum {
    VERIFY_EXIT_OK = 0,          // every check PASS or NOT DECIDABLE; install and remove done
    VERIFY_EXIT_FAILED = 1,      // at least one check FAIL
    VERIFY_EXIT_CANNOT_RUN = 2,  // the kit could not run (not elevated, files missing, refused)
    VERIFY_EXIT_USAGE = 64,      // unknown subcommand or option
};

// One line on stdout or stderr ("zeded4ed-verify: ..." on stderr).
void OutLine(const std::wstring& text);
void ErrLine(const std::wstring& message);

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// One argument of a command line, quoted as CommandLineToArgvW reads it back.
std::wstring QuoteArgument(const std::wstring& arg);
std::wstring HexText(DWORD dwValue);  // "0x00002000"
// The process runs with an elevated token (an administrator's "Run as administrator").
bool IsElevated();

// Registry values under HKEY_LOCAL_MACHINE, read from the 64-bit view; false when absent.
bool ReadMachineDword(const wchar_t* pszKey, const wchar_t* pszValue, DWORD* pdwValue);
bool ReadMachineString(const wchar_t* pszKey, const wchar_t* pszValue, std::wstring* pValue);

// A handle of the service manager or of a service.
class CServiceHandle {
public:
    explicit CServiceHandle(SC_HANDLE h = NULL) : m_h(h) {}
    ~CServiceHandle() { Reset(NULL); }
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;
    SC_HANDLE Get() const { return m_h; }
    void Reset(SC_HANDLE h)
    {
        if (m_h) CloseServiceHandle(m_h);
        m_h = h;
    }

private:
    SC_HANDLE m_h;
};

// %ProgramData%\zeded4ed-verify and %ProgramFiles%\zeded4ed-verify.
std::wstring KitStateDir();
std::wstring KitProgramDir();
// The kit's paths from the driver's own folder; false (and why) when a file is missing.
bool FindKitPaths(SKitPaths* pPaths, std::wstring* pError);

// The facts of this machine for the report: version, build, edition, the library's own
// classification, sessions, UAC, the long-path setting, Wine.
std::vector<SFact> CollectMachineFacts(const CKitRun& run);
// The self-tests that fill run.traits (the service must run: its ready line gives its session).
void RunSelfTests(CKitRun& run);
// The service's session as its last ready line in the journal gives it; false when none.
bool ServiceSessionFromJournal(const std::wstring& journal, DWORD* pdwSession);
// The app-container profile that hosts in an app container run in; created on first use.
bool KitAppContainerSid(PSID* ppSid, DWORD* pdwError);
void KitDeleteAppContainerProfile();

const wchar_t* OutcomeText(EOutcome eOutcome);  // "PASS", "FAIL", "NOT DECIDABLE"
std::wstring ReportText(const CKitRun& run, const std::vector<SFact>& machine);
std::wstring ReportJson(const CKitRun& run, const std::vector<SFact>& machine);
int ReportExitCode(const CKitRun& run);

// The subcommands: the arguments after the subcommand's name; each returns the exit code.
int CmdInstall(const std::vector<std::wstring>& args);
int CmdRun(const std::vector<std::wstring>& args);
int CmdRemove(const std::vector<std::wstring>& args);

// The reasons of NOT DECIDABLE that more than one check gives.
constexpr wchar_t REASON_ONE_SESSION[] = L"one session: the service runs in the user's session";
constexpr wchar_t REASON_NO_APP_CONTAINERS[] = L"no app containers on this system";
// "access lists and labels are not enforced here (self-test: <what it saw>)"
std::wstring ReasonNotEnforced(const SSystemTraits& traits);

// Deletes a folder and everything in it; true when it is gone (or was never there).
bool RemoveTree(const std::wstring& dir);
// Writes text as UTF-8 to a new file.
bool WriteTextFile(const std::wstring& path, const std::wstring& text);
