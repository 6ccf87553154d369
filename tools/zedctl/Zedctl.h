// What the subcommands of zedctl share: exit codes, output, and the row of the subcommand
// table. A subcommand is one file cmd_<name>.cpp with its handler, declared below, and one
// row of the table in main.cpp.
#pragma once

#include <windows.h>

#include "ErrorText.h"  // "error N: the system's message", or "no message text"

#include <string>

// Each code means one thing; `zedctl --help` and docs/admin.md list them.
enum {
    ZEDCTL_EXIT_OK = 0,              // done: protected, encrypted, every check OK
    ZEDCTL_EXIT_NOT_PROTECTED = 1,   // check: a file has no DRM header
    ZEDCTL_EXIT_WARNINGS = 1,        // doctor: warnings, no failure
    ZEDCTL_EXIT_NOT_CONFIGURED = 1,  // policy: no master, automatic encryption is not configured
    ZEDCTL_EXIT_NOT_FOUND = 2,       // check: a file is missing or cannot be read; log: no dump folder
    ZEDCTL_EXIT_PROBLEMS = 2,        // doctor: at least one failure
    ZEDCTL_EXIT_NOT_CLEAN = 3,       // log --check: a file is not a clean log
    ZEDCTL_EXIT_NOT_TARGET = 4,      // ade: not an automatic-encryption target (or no extension): nothing copied
    ZEDCTL_EXIT_FAILED = 5,          // the arguments were right, but an operation failed
    ZEDCTL_EXIT_GAVE_UP = 6,         // encrypt, ade: --timeout passed; the agent may still serve the request
    ZEDCTL_EXIT_USAGE = 64,          // unknown subcommand, missing or wrong operands
};

// A handler gets the operands behind the subcommand's name and returns the exit code.
typedef int (*PFN_ZEDCTL_COMMAND)(int argc, wchar_t** argv);

struct SZedctlCommand {
    const wchar_t* pszName;
    const wchar_t* pszOperands;  // as the usage line shows them, e.g. L"FILE..."
    const wchar_t* pszHelp;      // one line of at most 76 characters, for the list
    const wchar_t* pszDetails;   // for `zedctl help NAME`: lines of at most 78 characters, "\n" between them
    bool bJson;                  // takes --json
    PFN_ZEDCTL_COMMAND pfnRun;
};

// --json was given: the subcommand prints one JSON object on stdout and no text lines.
bool JsonRequested();
void RequestJson();

// OutLine in text mode, nothing with --json.
void TextLine(const wchar_t* pszText);
inline void TextLine(const std::wstring& text)
{
    TextLine(text.c_str());
}

// One line on stdout: UTF-8 into a pipe or a file, WriteConsoleW onto a console.
void OutLine(const wchar_t* pszText);
inline void OutLine(const std::wstring& text)
{
    OutLine(text.c_str());
}

// One line "zedctl: <message>" on stderr.
void ErrLine(const wchar_t* pszMessage);
inline void ErrLine(const std::wstring& message)
{
    ErrLine(message.c_str());
}

// "zedctl: <command>: <message> (usage: ...)" on stderr; returns ZEDCTL_EXIT_USAGE.
int UsageError(const wchar_t* pszCommand, const wchar_t* pszMessage);

// " (error N: the system's message)", for messages about failed system calls.
std::wstring ErrorSuffix(DWORD dwError);

// Loads the DLL beside zedctl as an add-in does; on failure says why on stderr.
class CZedDll;
bool LoadZedDll(CZedDll* pclsDll);

// The handlers, one per cmd_<name>.cpp.
int CmdCheck(int argc, wchar_t** argv);
int CmdEncrypt(int argc, wchar_t** argv);
int CmdAde(int argc, wchar_t** argv);
int CmdLog(int argc, wchar_t** argv);
int CmdStore(int argc, wchar_t** argv);
int CmdLockname(int argc, wchar_t** argv);
int CmdPolicy(int argc, wchar_t** argv);
int CmdMark(int argc, wchar_t** argv);
int CmdOs(int argc, wchar_t** argv);
int CmdVersion(int argc, wchar_t** argv);
int CmdDoctor(int argc, wchar_t** argv);
