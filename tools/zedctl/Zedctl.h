// What the subcommands of zedctl share: exit codes, output, and the row of the subcommand
// table. A subcommand is one file cmd_<name>.cpp with its handler, declared below, and one
// row of the table in main.cpp.
#pragma once

#include <windows.h>

#include <string>

enum {
    ZEDCTL_EXIT_OK = 0,
    ZEDCTL_EXIT_FAILED = 1,     // the arguments were right, but an operation failed
    ZEDCTL_EXIT_USAGE = 2,      // unknown subcommand, missing or wrong operands
    ZEDCTL_EXIT_NOT_CLEAN = 3,  // log --check: a file is not a clean log
};

// A handler gets the operands behind the subcommand's name and returns the exit code.
typedef int (*PFN_ZEDCTL_COMMAND)(int argc, wchar_t** argv);

struct SZedctlCommand {
    const wchar_t* pszName;
    const wchar_t* pszOperands;  // as the usage line shows them, e.g. L"FILE..."
    const wchar_t* pszHelp;      // one line
    PFN_ZEDCTL_COMMAND pfnRun;
};

// One line on stdout: UTF-8 into a pipe or a file, WriteConsoleW onto a console.
void OutLine(const wchar_t* pszText);
inline void OutLine(const std::wstring& text) { OutLine(text.c_str()); }

// One line "zedctl: <message>" on stderr.
void ErrLine(const wchar_t* pszMessage);
inline void ErrLine(const std::wstring& message) { ErrLine(message.c_str()); }

// "zedctl: <command>: <message> (usage: ...)" on stderr; returns ZEDCTL_EXIT_USAGE.
int UsageError(const wchar_t* pszCommand, const wchar_t* pszMessage);

// " (error N)", for messages about failed system calls.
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
