// The agent's companion library as a host loads it: from the DE-RUZ folder, with its own
// dependency found beside it, also when a host runs from a folder where the user planted a
// companion and a dependency of the same names (the program's folder comes first in the
// ordinary search order).
#include "GuardChecks.h"

#include "agent/AgentContract.h"

#include <wchar.h>

namespace {

const DWORD HOST_WAIT_MS = 120000;

// The file where the recording companion writes its life (attach, where it found its
// dependency): the run names it to the hosts in this variable, as it names the calls' file.
const wchar_t EVENTS_VARIABLE[] = L"ZED_FAKE_ZMRPE_EVENTS";

struct SCompanionNames {
    const wchar_t* pszCompanion;
    const wchar_t* pszDependency;
};

SCompanionNames NamesOf(EWidth eWidth)
{
    return eWidth == EWidth::X86 ? SCompanionNames{AGENT_COMPANION_DLL_32, L"ZMRPEDEP32.dll"}
                                 : SCompanionNames{AGENT_COMPANION_DLL_64, L"ZMRPEDEP64.dll"};
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// One host's zmrIFF05 of a file the kit's policy names; the modules it had loaded and what
// the companion recorded meanwhile.
void RunOne(CKitRun& run, SCheckResult& stCheck, EWidth eWidth, const std::wstring& hostExe, const wchar_t* pszLabel,
            const std::wstring& eventsFile, std::wstring* pProblems)
{
    const SCompanionNames stNames = NamesOf(eWidth);
    const std::wstring label = std::wstring(WidthName(eWidth)) + pszLabel;
    const std::wstring source = run.paths.workDir + L"\\companion-" + label + L".KIT";
    const std::wstring copy = run.paths.workDir + L"\\companion-" + label + L"-copy.KIT";
    if (!WriteTextFile(source, L"a file that the kit's policy names\r\n")) {
        *pProblems += L" the source " + source + L" cannot be written: " + ErrorText(GetLastError()) + L";";
        return;
    }
    // Both files have lines as the journal has them.
    const CJournal clsCalls(run.paths.companionCalls), clsEvents(eventsFile);
    const size_t nCalls = clsCalls.Mark(), nEvents = clsEvents.Mark();

    SHostStart stStart;
    stStart.eWidth = eWidth;
    stStart.hostExe = hostExe;
    SHostResult stHost = RunHost(run, stStart, {L"ade", source, copy}, HOST_WAIT_MS);
    stCheck.Fact((label + L".status").c_str(), stHost.Value(L"status"));
    if (!stHost.bStarted || stHost.bTimedOut || stHost.Value(L"done") != L"1") {
        stCheck.Fact((label + L".output").c_str(), stHost.output);
        *pProblems += L" the " + label + L" host did not run to its end;";
        return;
    }

    const std::wstring companion = run.paths.deruzDir + L"\\" + stNames.pszCompanion;
    const std::wstring dependency = run.paths.deruzDir + L"\\" + stNames.pszDependency;
    bool bCompanion = false, bDependency = false;
    std::wstring modules;
    for (const SFact& stValue : stHost.values) {
        if (stValue.name != L"module") continue;
        modules += (modules.empty() ? L"" : L"; ") + stValue.value;
        if (SamePath(stValue.value, companion)) {
            bCompanion = true;
        } else if (SamePath(stValue.value, dependency)) {
            bDependency = true;
        } else {
            *pProblems += L" " + label + L" loaded " + stValue.value + L";";
        }
    }
    stCheck.Fact((label + L".modules").c_str(), modules.empty() ? std::wstring(L"(none)") : modules);
    if (!bCompanion) *pProblems += L" " + label + L" did not load " + companion + L";";
    if (!bDependency) *pProblems += L" " + label + L" did not load " + dependency + L";";

    bool b04 = false, b05 = false;
    std::wstring callText;
    for (const std::wstring& call : clsCalls.LinesSince(nCalls)) {
        if (call.rfind(L"nfpproc04", 0) == 0) b04 = true;
        if (call == L"nfpproc05") b05 = true;
        callText += (callText.empty() ? L"" : L", ") + call;
    }
    stCheck.Fact((label + L".calls").c_str(), callText.empty() ? std::wstring(L"(none)") : callText);
    if (!b04 || !b05) *pProblems += L" the companion recorded no nfpproc04 and nfpproc05 for " + label + L";";

    // Where the loader found the dependency, as the companion itself saw it.
    for (const std::wstring& event : clsEvents.LinesSince(nEvents)) {
        if (event.rfind(L"dependency ", 0) != 0) continue;
        std::wstring found = event.substr(11);
        stCheck.Fact((label + L".dependency").c_str(), found);
        if (!SamePath(found, dependency))
            *pProblems += L" " + label + L"'s companion found its dependency at " + found + L";";
    }
}

// A copy of the width's host with the package's companion and dependency beside it: what a
// user could plant in a folder of their own.
bool PlantBesideHost(const CKitRun& run, EWidth eWidth, std::wstring* pHostExe, std::wstring* pError)
{
    const SCompanionNames stNames = NamesOf(eWidth);
    const std::wstring folder = run.paths.workDir + L"\\planted-host-" + WidthName(eWidth);
    const std::wstring packaged = run.paths.kitDir + L"\\" + WidthName(eWidth);
    if (!CreateDirectoryW(folder.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *pError = L"cannot create " + folder + L": " + ErrorText(GetLastError());
        return false;
    }
    *pHostExe = folder + L"\\verify-host.exe";
    const std::wstring copies[][2] = {
        {run.paths.host[static_cast<int>(eWidth)], *pHostExe},
        {packaged + L"\\" + stNames.pszCompanion, folder + L"\\" + stNames.pszCompanion},
        {packaged + L"\\" + stNames.pszDependency, folder + L"\\" + stNames.pszDependency},
    };
    for (const auto& copy : copies) {
        if (!CopyFileW(copy[0].c_str(), copy[1].c_str(), FALSE)) {
            *pError = L"cannot copy " + copy[0] + L" to " + copy[1] + L": " + ErrorText(GetLastError());
            return false;
        }
    }
    return true;
}

}  // namespace

void RunCompanionCheck(CKitRun& run)
{
    SCheckResult& stCheck = run.Add(
        L"companion", L"the companion library is loaded from the DE-RUZ folder with its own dependency",
        L"zmrIFF05 in hosts of both widths loads ZMRPE.dll (32-bit) or ZMRPE64.dll (64-bit) and its dependency from "
        L"the DE-RUZ folder, the companion records nfpproc04 and nfpproc05, and a host run from a folder with a "
        L"planted companion and dependency beside it still loads the DE-RUZ ones");
    wchar_t szEvents[MAX_PATH] = L"";
    DWORD cchEvents = GetEnvironmentVariableW(EVENTS_VARIABLE, szEvents, MAX_PATH);
    const std::wstring eventsFile = cchEvents > 0 && cchEvents < MAX_PATH ? szEvents : L"";

    std::wstring problems;
    for (EWidth eWidth : {EWidth::X86, EWidth::X64}) {
        RunOne(run, stCheck, eWidth, std::wstring(), L"", eventsFile, &problems);
        std::wstring hostExe, error;
        if (!PlantBesideHost(run, eWidth, &hostExe, &error)) {
            problems += L" " + error + L";";
            continue;
        }
        RunOne(run, stCheck, eWidth, hostExe, L"-planted", eventsFile, &problems);
    }

    if (!problems.empty()) {
        stCheck.Set(EOutcome::Fail, L"not as expected:" + problems);
    } else {
        stCheck.Set(EOutcome::Pass,
                    L"every host loaded the DE-RUZ companion and dependency, and the companion recorded "
                    L"its calls");
    }
}
