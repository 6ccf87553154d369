// What the tests share: the DE-RUZ folders of the prefix, the decoded log, scratch
// files, and starting programs of the build as separate processes.
#pragma once

#include "common/LogReader.h"

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zedtest {

std::wstring WindowsDir();
std::wstring DeRuzDir();
std::wstring DumpDir();
std::wstring PolicyDir();
std::wstring BinDir();  // the folder of the running test program, where the DLL lies
// The bin folder of the other width's build tree, from ZED_PEER_BIN; empty when not set.
std::wstring PeerBinDir();

// Creates (or empties) the DE-RUZ folders; leaves no INI file behind.
void ResetDeRuz();
// Writes deruz.ini with the given Debug value; a null value writes the section without the key.
void WriteDebugIni(const wchar_t* pszDebugValue);
void RemoveDebugIni();
void RemoveDumpFolder();

// Removes a folder with everything it holds, or a file of that name; nothing when neither exists.
void DeleteTree(const std::wstring& dir);
// A fresh, empty folder for one test's files.
std::wstring ScratchDir(const std::wstring& name);
void WriteBytes(const std::wstring& path, const std::string& bytes);
// The lines of a program's output, split at LF with a CR before it dropped; a last line
// without one counts too.
std::vector<std::string> Lines(const std::string& text);
// Whether one of those lines is exactly line.
bool HasLine(const std::string& text, const std::string& line);

std::string ReadBytes(const std::wstring& path);
// A file time whose calendar date, read as UTC, is today's local date moved by nDays: the
// date the policy cache rule compares, whatever the time zone. Noon of that date.
FILETIME LocalDateAsUtc(int nDays);
// Sets a file's last-write time; false when that fails.
bool SetLastWriteTime(const std::wstring& path, const FILETIME& ftLastWrite);
// folder\aaa...\aaa...ext, exactly cchTotal characters, in names of at most 200 characters
// (a file system allows 255); creates the folders on the way, the file itself not.
std::wstring RepeatedPath(const std::wstring& folder, size_t cchTotal, const std::wstring& ext);
// The same path in the "\\?\" form ("\\?\UNC\server\share\..." for a network path), which
// is taken literally (no length limit, a trailing dot or space stays part of the name).
std::wstring Literal(const std::wstring& path);
// A fresh, empty folder on a network share, "\\zedsrv\share\<name>", which Wine serves from
// the folder dosdevices\unc of the prefix (created here); empty when the prefix is not known
// or Wine does not serve it.
std::wstring NetworkScratchDir(const std::wstring& name);

struct LogLine {
    char chLevel;  // 'I', 'A' or 'E'; '?' for a raw stretch
    std::string message;
    std::string text;  // the whole restored record text; a raw stretch's bytes as stored
    LogPieceKind eKind;
};
// Every piece of every log file in the dump folder, files in name order.
std::vector<LogLine> ReadLog();
bool LogHas(const std::vector<LogLine>& lines, char chLevel, const std::string& message);
// The messages of each writing thread, by "PID:TID" as the record's prefix gives them, with
// the process id that some messages carry in decimal shown as "<pid>".
std::map<std::string, std::vector<std::string>> MessagesByThread(const std::vector<LogLine>& lines);
std::vector<std::wstring> LogFiles();

struct ProcessResult {
    DWORD dwExitCode = 0xFFFFFFFF;
    std::string output;  // stdout and stderr; stdout alone from RunProgramSplit
    std::string errors;  // stderr, from RunProgramSplit only
};
// Starts a program with a command line; exe is a file name in the build's bin folder or a
// full path (another build tree's program). It gets the given (inheritable) standard output
// and error; the caller owns the handles in *pPi.
bool StartProgram(const std::wstring& exe, const std::wstring& args, HANDLE hStdOut, HANDLE hStdErr,
                  PROCESS_INFORMATION* pPi);
// Runs a program (named as for StartProgram) with a command line; waits at most dwTimeoutMs.
ProcessResult RunProgram(const std::wstring& exe, const std::wstring& args, DWORD dwTimeoutMs = 60000);
// Programs to run side by side: each exe (named as for StartProgram) with its arguments.
struct SProgramRun {
    std::wstring exe;
    std::wstring args;
};
// Starts every program at once, each with RunProgram's wait of dwTimeoutMs, and gives their
// results in the same order once all have ended; fnWhileWaiting runs every 100 ms meanwhile.
std::vector<ProcessResult> RunProgramsAtOnce(const std::vector<SProgramRun>& runs, DWORD dwTimeoutMs,
                                             const std::function<void()>& fnWhileWaiting = std::function<void()>());
// As RunProgram, with stderr kept apart from stdout.
ProcessResult RunProgramSplit(const std::wstring& exe, const std::wstring& args, DWORD dwTimeoutMs = 60000);
// zedctl.exe of this build, as people run it: stdout and stderr apart.
ProcessResult Zedctl(const std::wstring& args, DWORD dwTimeoutMs = 60000);
// One stderr line "zedctl: ..." and nothing on stdout.
void ExpectOneErrorLine(const ProcessResult& r, const std::string& label);

// Runs the library's process-attach step (the call lock, the log's module name) once in a
// process that links the core directly, where no DllMain does it.
void AttachLibraryOnce();

// A command-line operand in double quotes.
std::wstring Quoted(const std::wstring& text);

std::string Narrow(const std::wstring& w);
std::wstring Widen(const std::string& s);

}  // namespace zedtest
