// zeded4ed-verify: install (administrator), run (the user, in their own session), remove
// (administrator). The report names every check as PASS, FAIL or NOT DECIDABLE.
#include "Driver.h"

#include "ZedVersion.h"

namespace {

const wchar_t* const g_apszUsage[] = {
    L"zeded4ed-verify " ZED_VERSION_TEXT L": proves on this machine that the library and an agent work",
    L"",
    L"usage: zeded4ed-verify install [--force] [--agent-fault no-encrypt|no-answer]",
    L"       zeded4ed-verify run [--json] [--quick] [--report FILE]",
    L"       zeded4ed-verify remove",
    L"       zeded4ed-verify --help",
    L"",
    L"  install   as an administrator: the DE-RUZ folders, marked test files in place of the",
    L"            agent's program files, the recording companion and the agent stand-in as a",
    L"            service; --force even where the agent's program files are present",
    L"  run       as a standard user in their own session: every check, and the report",
    L"            --json      the report as one JSON object instead of the text",
    L"            --quick     skips the checks that take half a minute",
    L"            --report    also writes the JSON report to FILE (the file to send back)",
    L"  remove    as an administrator: undoes install, also after a crash halfway",
    L"",
    L"exit codes: 0 done (every check PASS or NOT DECIDABLE), 1 a check FAILed,",
    L"            2 the kit could not run, 64 wrong arguments",
};

void PrintUsage()
{
    for (const wchar_t* pszLine : g_apszUsage) OutLine(pszLine);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        PrintUsage();
        return VERIFY_EXIT_USAGE;
    }
    std::wstring command = argv[1];
    std::vector<std::wstring> args(argv + 2, argv + argc);
    if (command == L"--help" || command == L"-h" || command == L"help") {
        PrintUsage();
        return VERIFY_EXIT_OK;
    }
    if (command == L"install") return CmdInstall(args);
    if (command == L"run") return CmdRun(args);
    if (command == L"remove") return CmdRemove(args);
    ErrLine(L"unknown subcommand " + command + L"; see zeded4ed-verify --help");
    return VERIFY_EXIT_USAGE;
}
