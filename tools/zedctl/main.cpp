// zedctl: one console program with subcommands for administrators and add-in developers.
// A new subcommand is a file cmd_<name>.cpp, its handler in Zedctl.h and one row below.
#include "Zedctl.h"
#include "ZedDllBinding.h"

#include "common/Log.h"

#include <new>

#include <wchar.h>

namespace {

int CmdHelp(int argc, wchar_t** argv);

const SZedctlCommand g_staCommands[] = {
    {L"check", L"FILE...", L"tell for each file whether it starts with a recognised DRM header (zmrIFF01)", CmdCheck},
    {L"encrypt", L"SRC DST", L"copy SRC to DST and have the agent encrypt the copy, waiting up to 300 s (zmrIFF02)",
     CmdEncrypt},
    {L"ade", L"SRC DST", L"as encrypt, only when the automatic-encryption policy lists SRC's extension (zmrIFF05)",
     CmdAde},
    {L"log", L"[--check] [--raw] [--level L] [--pid ID] [--from T] [--to T] [FILE...]",
     L"decode scrambled log files, every byte (no FILE: today's log in the DE-RUZ dump folder); --check: count "
     L"records, raw stretches and cut records; --raw: show a file without records; --level info,alert,error, "
     L"--pid (hex), --from/--to YYYY-MM-DD[ hh:mm[:ss]]: print only those records",
     CmdLog},
    {L"mark", L"FILE [SECONDS]", L"hold the file-in-use marker for FILE until Enter or SECONDS (zmrIFF03, zmrIFF04)",
     CmdMark},
    {L"os", L"", L"show the Windows edition as the library classifies this system", CmdOs},
    {L"store", L"show FILE [--key K] | create --text TEXT [--key K] [--no-mark] OUT",
     L"show a policy store's header, checks and entries, or write one as the agent does", CmdStore},
    {L"lockname", L"", L"print the policy lock's name as this build derives it", CmdLockname},
    {L"policy", L"", L"show the automatic-encryption list the library would build now, changing nothing", CmdPolicy},
    {L"version", L"", L"print zedctl's version and width, and the DLL it loads with that DLL's version", CmdVersion},
    {L"help", L"", L"list the subcommands", CmdHelp},
};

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

std::wstring UsageOf(const SZedctlCommand& stCmd)
{
    std::wstring usage = std::wstring(L"zedctl ") + stCmd.pszName;
    if (stCmd.pszOperands[0] != L'\0') usage += std::wstring(L" ") + stCmd.pszOperands;
    return usage;
}

void PrintHelp()
{
    OutLine(L"usage: zedctl SUBCOMMAND [OPERAND...]");
    OutLine(std::wstring(L"Tells about ") + ZED_DLL_FILE_NAME + L", which it loads from its own folder, and the DE-RUZ files.");
    OutLine(L"");
    OutLine(L"Subcommands:");
    size_t cchWidth = 0;
    for (const SZedctlCommand& stCmd : g_staCommands) {
        size_t cch = UsageOf(stCmd).size() - 7;  // without "zedctl "
        if (cch > cchWidth) cchWidth = cch;
    }
    for (const SZedctlCommand& stCmd : g_staCommands) {
        std::wstring line = L"  " + UsageOf(stCmd).substr(7);
        line.append(cchWidth + 4 - line.size(), L' ');
        OutLine(line + stCmd.pszHelp);
    }
    OutLine(L"");
    OutLine(L"Exit codes: 0 done, 1 an operation failed, 2 wrong arguments, 3 a log is not clean (log --check).");
}

int CmdHelp(int, wchar_t**)
{
    PrintHelp();
    return ZEDCTL_EXIT_OK;
}

int RunZedctl(int argc, wchar_t** argv)
{
    if (argc < 2) {
        PrintHelp();
        return ZEDCTL_EXIT_USAGE;
    }
    if (IsHelpOption(argv[1])) return CmdHelp(0, NULL);
    if (wcscmp(argv[1], L"--version") == 0) return CmdVersion(argc - 2, argv + 2);

    const SZedctlCommand* pCmd = FindCommand(argv[1]);
    if (pCmd == NULL) {
        ErrLine(std::wstring(L"unknown subcommand '") + argv[1] + L"' (zedctl --help lists them)");
        return ZEDCTL_EXIT_USAGE;
    }
    if (argc >= 3 && IsHelpOption(argv[2])) {
        OutLine(L"usage: " + UsageOf(*pCmd));
        OutLine(pCmd->pszHelp);
        return ZEDCTL_EXIT_OK;
    }
    return pCmd->pfnRun(argc - 2, argv + 2);
}

}  // namespace

int UsageError(const wchar_t* pszCommand, const wchar_t* pszMessage)
{
    std::wstring line = std::wstring(pszCommand) + L": " + pszMessage;
    const SZedctlCommand* pCmd = FindCommand(pszCommand);
    if (pCmd != NULL) line += L" (usage: " + UsageOf(*pCmd) + L")";
    ErrLine(line);
    return ZEDCTL_EXIT_USAGE;
}

int wmain(int argc, wchar_t** argv)
{
    TurnLogOff();  // the library's dump folder holds the library's log only
    try {
        return RunZedctl(argc, argv);
    } catch (const std::bad_alloc&) {
        ErrLine(L"out of memory");
        return ZEDCTL_EXIT_FAILED;
    }
}
