// verify-host --dll PATH OP [ARGS]: a host of the library for the verification kit. It
// loads the DLL of its width by its full path, as an add-in does, makes the calls that OP
// names and prints what it saw as key=value lines (UTF-8, one per line, flushed each), the
// last "done=1". First, for every OP, what this process is: its width, session, integrity
// level and token, and the file the DLL was loaded from.
// Exit: 0 when OP ran, whatever the DLL answered; 2 wrong arguments; 3 the DLL did not load.
// It carries no application manifest on purpose: a 32-bit program without one is what
// Windows subjects to file and registry virtualization, as an old mail client is.
#include "HostOutput.h"

#include "BenchRatio.h"
#include "ZedDllBinding.h"
#include "agent/AgentContract.h"
#include "common/Handles.h"
#include "verify/driver/Kit.h"

#include <string.h>
#include <wchar.h>

#include <string>

namespace {

const int EXIT_RAN = 0;
const int EXIT_USAGE = 2;
const int EXIT_NO_DLL = 3;

// How long hold-mutex waits for the request mutex.
const DWORD HOLD_MUTEX_WAIT_MS = 10000;
// The most calls that timing makes of each kind.
const DWORD TIMING_MAX_CALLS = 100000;
// The rounds that timing alternates, as the benchmarks do; the best round counts.
const DWORD TIMING_ROUNDS = 7;

int Usage(const wchar_t* pszWhy)
{
    fwprintf(stderr,
             L"verify-host: %ls\n"
             L"usage: verify-host --dll PATH OP [ARGS]\n"
             L"  OP: info | check FILE | encrypt SRC DST | ade SRC DST | mark FILE | hold-mutex | "
             L"timing FILE DST N\n",
             pszWhy);
    return EXIT_USAGE;
}

// The number of operands each OP takes.
struct SOp {
    const wchar_t* pszName;
    int nOperands;
};
const SOp s_astOps[] = {
    {L"info", 0}, {L"check", 1}, {L"encrypt", 2}, {L"ade", 2}, {L"mark", 1}, {L"hold-mutex", 0}, {L"timing", 3},
};

// Returns at the end of a line on stdin, or when stdin ends or cannot be read.
void WaitForLine()
{
    HANDLE hIn = GetStdHandle(STD_INPUT_HANDLE);
    char ch = 0;
    DWORD cb = 0;
    while (ReadFile(hIn, &ch, 1, &cb, NULL) && cb == 1 && ch != '\n') {
    }
}

// The companion libraries of both widths and their dependencies that this process has
// loaded, each with the file it came from: which copy the loader took is the point.
void PrintCompanionModules()
{
    const wchar_t* const apszNames[] = {AGENT_COMPANION_DLL_32, AGENT_COMPANION_DLL_64, KIT_COMPANION_DEPENDENCY_DLL_32,
                                        KIT_COMPANION_DEPENDENCY_DLL_64};
    for (const wchar_t* pszName : apszNames) {
        HMODULE hModule = GetModuleHandleW(pszName);
        if (hModule != NULL) Put(L"module", ModulePath(hModule));
    }
}

// One zmrIFF02 or zmrIFF05 call, timed: its result, status and time, then the companions.
void RunCopy(const CZedDll& clsDll, bool bAde, const wchar_t* pszSource, const wchar_t* pszDestination)
{
    DWORD dwStatus = 0;  // the DLL leaves it alone on success
    ULONGLONG ullStart = GetTickCount64();
    int nResult = bAde ? clsDll.pfnIFF05(pszSource, pszDestination, &dwStatus)
                       : clsDll.pfnIFF02(pszSource, pszDestination, &dwStatus);
    ULONGLONG ullMs = GetTickCount64() - ullStart;
    Put(L"result", nResult);
    Put(L"status", dwStatus);
    Put(L"ms", ullMs);
    PrintCompanionModules();
}

void RunMark(const CZedDll& clsDll, const wchar_t* pszFile)
{
    DWORD dwStatus = 0;
    int nResult = clsDll.pfnIFF03(GetTickCount(), pszFile, &dwStatus);
    Put(L"status03", dwStatus);
    Put(L"held", nResult == 1 ? 1 : 0);
    if (nResult != 1) return;  // nothing to close
    WaitForLine();
    dwStatus = 0;
    clsDll.pfnIFF04(GetTickCount(), &dwStatus);
    Put(L"status04", dwStatus);
}

// Holds the agent's request mutex as any process of the user may: opened with SYNCHRONIZE
// alone, the right the agent grants to users.
void RunHoldMutex()
{
    CHandle hMutex(OpenMutexW(AGENT_REQUEST_MUTEX_ACCESS, FALSE, AGENT_REQUEST_MUTEX_NAME));
    if (hMutex.Get() == NULL) {
        DWORD dwError = GetLastError();
        Put(L"held", 0);
        Put(L"error", dwError);
        return;
    }
    DWORD dwWait = WaitForSingleObject(hMutex.Get(), HOLD_MUTEX_WAIT_MS);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) {
        DWORD dwError = dwWait == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
        Put(L"held", 0);
        Put(L"error", dwError);
        return;
    }
    Put(L"held", 1);
    WaitForLine();
    ReleaseMutex(hMutex.Get());
}

bool ParseCalls(const wchar_t* psz, DWORD* pdwCalls)
{
    if (*psz == L'\0' || wcslen(psz) > 6 || wcsspn(psz, L"0123456789") != wcslen(psz)) return false;
    *pdwCalls = wcstoul(psz, NULL, 10);
    return *pdwCalls >= 1 && *pdwCalls <= TIMING_MAX_CALLS;
}

// The floor of zmrIFF01: what it must do at least, open the file and read its header.
void ReadHeaderFloor(const wchar_t* pszFile)
{
    HANDLE hFile = CreateFileW(pszFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return;
    char abHeader[512];
    DWORD cb = 0;
    ReadFile(hFile, abHeader, sizeof(abHeader), &cb, NULL);
    CloseHandle(hFile);
}

// zmrIFF01 and zmrIFF02 against their floors, in alternating rounds as the benchmarks
// measure, the best round of each side kept. calls= is how many of each kind were made.
void RunTiming(const CZedDll& clsDll, const wchar_t* pszFile, const wchar_t* pszDestination, DWORD dwCalls)
{
    int nRounds = static_cast<int>(dwCalls < TIMING_ROUNDS ? dwCalls : TIMING_ROUNDS);
    int nPerRound = static_cast<int>(dwCalls) / nRounds;
    volatile int nSink = 0;
    SBenchRatio stIff01 = MeasureRatio(
        nPerRound, [&] { nSink = nSink + clsDll.pfnIFF01(pszFile); }, [&] { ReadHeaderFloor(pszFile); }, nRounds);
    DWORD dwStatus = 0;
    SBenchRatio stIff02 = MeasureRatio(
        nPerRound, [&] { nSink = nSink + clsDll.pfnIFF02(pszFile, pszDestination, &dwStatus); },
        [&] { nSink = nSink + CopyFileW(pszFile, pszDestination, FALSE); }, nRounds);
    PutMs(L"iff01.ms-per-call", stIff01.dSubjectSeconds);
    PutMs(L"iff01.floor-ms-per-call", stIff01.dBaselineSeconds);
    PutMs(L"iff02.ms-per-call", stIff02.dSubjectSeconds);
    PutMs(L"iff02.floor-ms-per-call", stIff02.dBaselineSeconds);
    Put(L"calls", static_cast<DWORD>(nRounds * nPerRound));
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4 || wcscmp(argv[1], L"--dll") != 0) return Usage(L"wrong arguments");
    const wchar_t* pszDll = argv[2];
    const wchar_t* pszOp = argv[3];
    const SOp* pstOp = NULL;
    for (const SOp& stOp : s_astOps) {
        if (wcscmp(stOp.pszName, pszOp) == 0) pstOp = &stOp;
    }
    if (pstOp == NULL) return Usage(L"unknown OP");
    if (argc - 4 != pstOp->nOperands) return Usage(L"wrong number of operands for OP");
    DWORD dwCalls = 0;
    if (wcscmp(pszOp, L"timing") == 0 && !ParseCalls(argv[6], &dwCalls)) {
        return Usage(L"N must be a whole number from 1 to 100000");
    }

    // By its full path, its own folder searched first for what it imports: as an add-in
    // loads its DLL.
    CZedDll clsDll;
    BOOL bLoaded = clsDll.LoadFrom(pszDll, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD dwLoadError = GetLastError();
    PrintProcessFacts();
    if (!bLoaded) {
        Put(L"error", dwLoadError);
        Put(L"done", 1);
        return EXIT_NO_DLL;
    }
    Put(L"dll", ModulePathOf(reinterpret_cast<const void*>(clsDll.pfnIFF01)));

    const wchar_t* const* ppszArgs = argv + 4;
    if (wcscmp(pszOp, L"check") == 0) {
        Put(L"status", clsDll.pfnIFF01(ppszArgs[0]));
    } else if (wcscmp(pszOp, L"encrypt") == 0 || wcscmp(pszOp, L"ade") == 0) {
        RunCopy(clsDll, wcscmp(pszOp, L"ade") == 0, ppszArgs[0], ppszArgs[1]);
    } else if (wcscmp(pszOp, L"mark") == 0) {
        RunMark(clsDll, ppszArgs[0]);
    } else if (wcscmp(pszOp, L"hold-mutex") == 0) {
        RunHoldMutex();
    } else if (wcscmp(pszOp, L"timing") == 0) {
        RunTiming(clsDll, ppszArgs[0], ppszArgs[1], dwCalls);
    }
    Put(L"done", 1);
    return EXIT_RAN;
}
