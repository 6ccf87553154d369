// What the tests share: the DE-RUZ folders of the prefix, the decoded log, scratch
// files, and starting programs of the build as separate processes.
#pragma once

#include "common/LogReader.h"

#include <windows.h>

#include <string>
#include <vector>

namespace zedtest {

std::wstring WindowsDir();
std::wstring DeRuzDir();
std::wstring DumpDir();
std::wstring PolicyDir();
std::wstring BinDir();  // the folder of the running test program, where the DLL lies

// Creates (or empties) the DE-RUZ folders; leaves no INI file behind.
void ResetDeRuz();
// Writes deruz.ini with the given Debug value; a null value writes the section without the key.
void WriteDebugIni(const wchar_t* pszDebugValue);
void RemoveDebugIni();
void RemoveDumpFolder();

// A fresh, empty folder for one test's files.
std::wstring ScratchDir(const std::wstring& name);
void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
// A file time whose calendar date, read as UTC, is today's local date moved by nDays: the
// date the policy cache rule compares, whatever the time zone. Noon of that date.
FILETIME LocalDateAsUtc(int nDays);
// Sets a file's last-write time; false when that fails.
bool SetLastWriteTime(const std::wstring& path, const FILETIME& ftLastWrite);
// folder\aaa...\aaa...ext, exactly cchTotal characters, in names of at most 200 characters
// (a file system allows 255); creates the folders on the way, the file itself not.
std::wstring RepeatedPath(const std::wstring& folder, size_t cchTotal, const std::wstring& ext);
// The same path in the "\\?\" form, which is taken literally (no length limit, a trailing
// dot or space stays part of the name).
std::wstring Literal(const std::wstring& path);

struct LogLine {
    char chLevel;  // 'I', 'A' or 'E'; '?' for a raw stretch
    std::string message;
    std::string text;  // the whole restored record text; a raw stretch's bytes as stored
    LogPieceKind eKind;
};
// Every piece of every log file in the dump folder, files in name order.
std::vector<LogLine> ReadLog();
bool LogHas(const std::vector<LogLine>& lines, char chLevel, const std::string& message);
std::vector<std::wstring> LogFiles();

struct ProcessResult {
    DWORD dwExitCode = 0xFFFFFFFF;
    std::string output;  // stdout and stderr; stdout alone from RunProgramSplit
    std::string errors;  // stderr, from RunProgramSplit only
};
// Starts a program of the build folder with a command line and the given (inheritable)
// standard output and error; the caller owns the handles in *pPi.
bool StartProgram(const std::wstring& exe, const std::wstring& args, HANDLE hStdOut, HANDLE hStdErr,
                  PROCESS_INFORMATION* pPi);
// Runs a program of the build folder with a command line; waits at most dwTimeoutMs.
ProcessResult RunProgram(const std::wstring& exe, const std::wstring& args, DWORD dwTimeoutMs = 60000);
// As RunProgram, with stderr kept apart from stdout.
ProcessResult RunProgramSplit(const std::wstring& exe, const std::wstring& args, DWORD dwTimeoutMs = 60000);

// Runs the library's process-attach step (the call lock, the log's module name) once in a
// process that links the core directly, where no DllMain does it.
void AttachLibraryOnce();

std::string Narrow(const std::wstring& w);
std::wstring Widen(const std::string& s);

}  // namespace zedtest
