// zedctl: one console program with subcommands for administrators and add-in developers.
// A new subcommand is a file cmd_<name>.cpp, its handler in Zedctl.h and one row below.
#include "Zedctl.h"
#include "ZedDllBinding.h"

#include "common/Log.h"

#include <new>

#include <wchar.h>

namespace {

// Declared ahead of its body because the two need each other: the table below stores this
// function's address, and the function reads the table through PrintHelp and FindCommand.
int CmdHelp(int argc, wchar_t** argv);

const SZedctlCommand g_staCommands[] = {
    {L"doctor", L"[--json] [--no-request]", L"check this machine as a host sees it; run this first",
     L"Checks the DE-RUZ folders and their access lists, the agent's files and\n"
     L"objects, the request mutex and slots, the companion libraries, the policy,\n"
     L"the log and the system, each as OK, WARN or FAIL with its reason and what\n"
     L"to do. Sends a test file from the temporary folder through zmrIFF02 (at\n"
     L"most 15 s; --no-request skips it). Removes what it writes.\n"
     L"Exit: 0 all OK, 1 warnings, 2 failures.",
     true, CmdDoctor},
    {L"check", L"[--json] FILE...", L"tell whether each file starts with a DRM header (zmrIFF01)",
     L"Asks zmrIFF01, as an add-in does, for each FILE.\n"
     L"Exit: 0 every file protected, 1 a file not protected, 2 a file not found\n"
     L"or unreadable (the highest of these), 5 the DLL did not load.",
     true, CmdCheck},
    {L"encrypt", L"[--json] [--timeout S] SRC DST", L"copy SRC to DST, the agent encrypts the copy (zmrIFF02)",
     L"Has zmrIFF02 copy SRC to DST and the agent encrypt the copy. Says when the\n"
     L"request is placed and how long the agent took. The library waits up to\n"
     L"300 s; --timeout S stops this tool's wait after S seconds (the request may\n"
     L"still be served). Exit: 0 encrypted, 5 failed, 6 gave up waiting.",
     true, CmdEncrypt},
    {L"ade", L"[--json] [--timeout S] SRC DST", L"as encrypt, when the policy lists SRC's extension (zmrIFF05)",
     L"Has zmrIFF05 copy and encrypt SRC when the automatic-encryption policy\n"
     L"lists its extension, as an add-in does with an attachment.\n"
     L"Exit: 0 encrypted, 4 not a target or no extension (nothing copied),\n"
     L"5 failed, 6 gave up waiting (--timeout S, as for encrypt).",
     true, CmdAde},
    {L"log", L"[--json] [--check] [--raw] [--level L] [--pid ID]\n[--from T] [--to T] [FILE...]",
     L"decode scrambled log files (no FILE: today's log)",
     L"Decodes log files, every byte (no FILE: today's log in the DE-RUZ dump\n"
     L"folder). --check counts records, raw stretches and cut records. --raw\n"
     L"shows a file that holds no record. --level info,alert,error, --pid ID (hex,\n"
     L"repeatable), --from/--to YYYY-MM-DD[ hh:mm[:ss]] print only those records.\n"
     L"--json: one JSON object per record or raw stretch, one per line.\n"
     L"Exit: 0 done, 2 no dump folder (no FILE), 3 a file is not a clean log\n"
     L"(--check), 5 failed.",
     true, CmdLog},
    {L"mark", L"[--json] FILE [SECONDS]", L"hold the file-in-use marker for FILE (zmrIFF03, zmrIFF04)",
     L"Opens the marker for FILE with zmrIFF03 and closes it with zmrIFF04 after\n"
     L"Enter or after SECONDS. Exit: 0 done, 5 failed.",
     true, CmdMark},
    {L"os", L"[--json]", L"show the Windows edition as the library classifies it", L"Exit: 0 done.", true, CmdOs},
    {L"store", L"show [--json] FILE [--key K]\n| create --text TEXT [--key K] [--no-mark] OUT",
     L"show a policy store's checks and entries, or write one",
     L"show: the header, each check of the reader and the entries of a valid\n"
     L"store. create: writes a store as the agent does. Without --key both take\n"
     L"the configured key; --key \"\" means none. Exit: 0 done (show: valid),\n"
     L"5 failed (show: not a valid store).",
     true, CmdStore},
    {L"lockname", L"[--json]", L"print the policy lock's name as this build derives it", L"Exit: 0 done, 5 failed.",
     true, CmdLockname},
    {L"policy", L"[--json]", L"show the list a new host process would build, changing nothing",
     L"The automatic-encryption list that a new host process builds now, and\n"
     L"from which file. Exit: 0 a list loads, 1 no master (automatic encryption\n"
     L"is not configured), 5 the master does not load.",
     true, CmdPolicy},
    {L"version", L"", L"print zedctl's version and width, and the DLL's version", L"Exit: 0 done, 5 failed.", false,
     CmdVersion},
    {L"help", L"[SUBCOMMAND]", L"list the subcommands, or show one subcommand's help", L"Exit: 0 done.", false,
     CmdHelp},
};

// Matches the whole name and its case, so "Log" does not find "log". The result points into the
// static table, so it stays valid until the program ends and nobody frees it. NULL means no such
// subcommand, and callers test for it.
const SZedctlCommand* FindCommand(const wchar_t* pszName)
{
    for (const SZedctlCommand& stCmd : g_staCommands) {
        if (wcscmp(stCmd.pszName, pszName) == 0) return &stCmd;
    }
    return NULL;
}

bool IsHelpOption(const wchar_t* psz)
{
    return wcscmp(psz, L"--help") == 0 || wcscmp(psz, L"-h") == 0 || wcscmp(psz, L"/?") == 0;
}

// "zedctl NAME OPERANDS" (without "zedctl " for the list); a usage of two forms goes on two
// lines, the second one under the first operand.
std::wstring UsageOf(const SZedctlCommand& stCmd, bool bWithProgram = true)
{
    std::wstring usage = std::wstring(bWithProgram ? L"zedctl " : L"") + stCmd.pszName;
    // The extra 1 is the space before the operands. "zedctl store" has 12 characters, so the
    // second form is indented by 13 and its "|" stands under the "s" of "show". Without the
    // program name the indent is 6. This must be taken before the operands are appended.
    size_t cchIndent = usage.size() + 1;
    if (stCmd.pszOperands[0] != L'\0') usage += std::wstring(L" ") + stCmd.pszOperands;
    size_t ofs = usage.find(L'\n');
    if (ofs != std::wstring::npos) usage.replace(ofs, 1, L"\n" + std::wstring(cchIndent, L' '));
    return usage;
}

// Prints a text of lines separated by "\n", each with the given indent.
void OutLines(const std::wstring& text, const wchar_t* pszIndent)
{
    size_t ofs = 0;
    // Runs once more than there are line breaks: "a\nb" gives two lines, an empty text gives one
    // line holding just the indent, and a trailing break would add such a line at the end.
    for (;;) {
        size_t ofsEnd = text.find(L'\n', ofs);
        OutLine(pszIndent + text.substr(ofs, ofsEnd == std::wstring::npos ? std::wstring::npos : ofsEnd - ofs));
        if (ofsEnd == std::wstring::npos) return;
        ofs = ofsEnd + 1;
    }
}

// This text is written by hand, as are the exit codes in the table's details, so a changed or
// added code has to be edited in both places.
const wchar_t g_szExitCodes[] =
    L"Exit codes, each with one meaning:\n"
    L"  0  done: protected, encrypted, every check OK\n"
    L"  1  check: a file is not protected; doctor: warnings\n"
    L"  2  check: a file is missing or unreadable; doctor: failures\n"
    L"  3  log --check: a file is not a clean log\n"
    L"  4  ade: not an automatic-encryption target, nothing was copied\n"
    L"  5  an operation failed\n"
    L"  6  encrypt, ade: gave up waiting (--timeout); the agent may still serve it\n"
    L" 64  wrong arguments";

void PrintHelp()
{
    OutLine(L"usage: zedctl SUBCOMMAND [OPERAND...]   (zedctl help SUBCOMMAND for one)");
    OutLine(std::wstring(L"Tells about ") + ZED_DLL_FILE_NAME +
            L", loaded from zedctl's folder, and the DE-RUZ files.");
    OutLine(L"--json: one JSON object on stdout instead of the text (doc: docs/admin.md).");
    OutLine(L"");
    OutLine(L"Subcommands:");
    for (const SZedctlCommand& stCmd : g_staCommands) {
        OutLines(UsageOf(stCmd, false), L"  ");
        OutLine(std::wstring(L"      ") + stCmd.pszHelp);
    }
    OutLine(L"");
    OutLines(g_szExitCodes, L"");
}

// Serves both "zedctl help NAME" and "zedctl NAME --help", so the two print the same text.
void PrintCommandHelp(const SZedctlCommand& stCmd)
{
    OutLines(L"usage: " + UsageOf(stCmd), L"");
    OutLine(stCmd.pszHelp);
    OutLine(L"");
    OutLines(stCmd.pszDetails, L"");
}

int CmdHelp(int argc, wchar_t** argv)
{
    // argv is not touched when argc is 0, which lets RunZedctl pass NULL for the top-level help
    // options.
    if (argc == 0) {
        PrintHelp();
        return ZEDCTL_EXIT_OK;
    }
    if (argc > 1) return UsageError(L"help", L"takes one SUBCOMMAND at most");
    const SZedctlCommand* pCmd = FindCommand(argv[0]);
    if (pCmd == NULL) {
        ErrLine(std::wstring(L"unknown subcommand '") + argv[0] + L"' (zedctl --help lists them)");
        return ZEDCTL_EXIT_USAGE;
    }
    PrintCommandHelp(*pCmd);
    return ZEDCTL_EXIT_OK;
}

// Takes --json out of the operands; false when it was given to a subcommand without it.
bool TakeJsonOption(const SZedctlCommand& stCmd, int* pargc, wchar_t** argv)
{
    // Compacts the array in place, keeping the operands' order. cKept never runs ahead of i, so no
    // operand is overwritten before it is read. {"--json", "a", "b"} becomes {"a", "b", "b"} with
    // a count of 2; entries past the new count are leftovers and must not be read.
    int cKept = 0;
    bool bJson = false;
    for (int i = 0; i < *pargc; ++i) {
        if (wcscmp(argv[i], L"--json") == 0) {
            bJson = true;
        } else {
            argv[cKept++] = argv[i];
        }
    }
    *pargc = cKept;
    // JSON output is requested only after the subcommand is known to accept it, so a refusal is
    // still reported in the ordinary way. Repeated --json options count as one.
    if (bJson && !stCmd.bJson) return false;
    if (bJson) RequestJson();
    return true;
}

int RunZedctl(int argc, wchar_t** argv)
{
    // A bare "zedctl" shows the full help but returns the usage code, so a script can tell it from
    // a help request, which returns OK.
    if (argc < 2) {
        PrintHelp();
        return ZEDCTL_EXIT_USAGE;
    }
    // The top-level options are tested before the lookup because they are not names in the table
    // and would be reported as unknown subcommands. From here on argc is at least 2, so argc - 2
    // cannot be negative.
    if (IsHelpOption(argv[1])) return CmdHelp(0, NULL);
    if (wcscmp(argv[1], L"--version") == 0) return CmdVersion(argc - 2, argv + 2);

    const SZedctlCommand* pCmd = FindCommand(argv[1]);
    if (pCmd == NULL) {
        ErrLine(std::wstring(L"unknown subcommand '") + argv[1] + L"' (zedctl --help lists them)");
        return ZEDCTL_EXIT_USAGE;
    }
    // Looks at the first operand alone; a help option further along reaches the handler as an
    // ordinary operand.
    if (argc >= 3 && IsHelpOption(argv[2])) {
        PrintCommandHelp(*pCmd);
        return ZEDCTL_EXIT_OK;
    }
    // Handlers get their operands without the program and subcommand names. For "zedctl check
    // --json a.txt" argc is 4, argcCmd starts at 2 and drops to 1, and the handler sees just
    // "a.txt".
    int argcCmd = argc - 2;
    if (!TakeJsonOption(*pCmd, &argcCmd, argv + 2)) return UsageError(pCmd->pszName, L"takes no --json");
    return pCmd->pfnRun(argcCmd, argv + 2);
}

}  // namespace

// Sits outside the unnamed namespace so that handlers in other source files can call it. It
// returns the exit code, so a caller can report and leave in one return statement. A name that is
// not in the table still gets its message, without the usage part.
int UsageError(const wchar_t* pszCommand, const wchar_t* pszMessage)
{
    std::wstring line = std::wstring(pszCommand) + L": " + pszMessage;
    const SZedctlCommand* pCmd = FindCommand(pszCommand);
    if (pCmd != NULL) {
        std::wstring usage = UsageOf(*pCmd);
        size_t ofs = usage.find(L'\n');
        // Joins a two-line usage into one, replacing the break and all the indent after it with a
        // single space, so the error stays on one line: "... [--key K] | create ...".
        if (ofs != std::wstring::npos) usage.replace(ofs, usage.find_first_not_of(L" \n", ofs) - ofs, L" ");
        line += L" (usage: " + usage + L")";
    }
    ErrLine(line);
    return ZEDCTL_EXIT_USAGE;
}

int wmain(int argc, wchar_t** argv)
{
    TurnLogOff();  // the library's dump folder holds the library's log only
    // Covers the handlers as well as the dispatch, so running out of memory anywhere below ends
    // with a message and an exit code. Other exception types are not caught here.
    try {
        return RunZedctl(argc, argv);
    } catch (const std::bad_alloc&) {
        ErrLine(L"out of memory");
        return ZEDCTL_EXIT_FAILED;
    }
}
