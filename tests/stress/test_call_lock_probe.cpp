// The call lock seen from inside: the core linked in, the mix of all five exports from 32
// threads at once against the agent stand-in, and a probe on the lock itself. The program's
// imports of EnterCriticalSection and LeaveCriticalSection, through which the core takes
// and gives back the lock, count the threads inside it; the imports of the system calls
// that the exports make count those made by a thread inside an export that does not hold
// the lock at that moment. The one record that zmrIFF01 writes before it takes the lock is
// the documented exception: what a thread does in zmrIFF01 before it enters the lock counts
// apart.
#include "StressMix.h"

#include "interface/CallLock.h"
#include "support/AgentSim.h"
#include "support/ImportHook.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zedtest;
using namespace zedstress;

namespace {

const int THREADS = 32;
const long CALLS_PER_THREAD = 625;

// --- The probe. Its hooks call nothing that is hooked, and touch the last error only
// before the routine they stand for runs.

CRITICAL_SECTION* volatile g_pCallLock = NULL;
volatile DWORD g_dwLearner = 0;  // the thread whose next entry is into the call lock
volatile DWORD g_dwOwner = 0;
volatile LONG g_nInside = 0;
volatile LONG g_nEntries = 0;
volatile LONG g_nOverlaps = 0;     // entries while another thread, or the same, was inside
volatile LONG g_nWrongLeaves = 0;  // left by a thread that was not the one inside
volatile LONG g_nWatchedInside = 0;
volatile LONG g_nWatchedOutside = 0;
volatile LONG g_nWatchedBeforeTheLock = 0;  // zmrIFF01's first record

// Where a thread is, in a slot of its own.
enum EWhere {
    NOT_IN_AN_EXPORT = 0,
    IN_ZMRIFF01_BEFORE_THE_LOCK,
    IN_AN_EXPORT,
};
DWORD g_dwWhereTls = TLS_OUT_OF_INDEXES;

EWhere Where()
{
    return static_cast<EWhere>(reinterpret_cast<UINT_PTR>(TlsGetValue(g_dwWhereTls)));
}
void SetWhere(EWhere nWhere)
{
    TlsSetValue(g_dwWhereTls, reinterpret_cast<void*>(static_cast<UINT_PTR>(nWhere)));
}

typedef void(WINAPI* PFN_CS)(LPCRITICAL_SECTION);
PFN_CS g_pfnEnter = NULL;
PFN_CS g_pfnLeave = NULL;

void WINAPI ProbeEnter(LPCRITICAL_SECTION pcs)
{
    g_pfnEnter(pcs);
    if (g_pCallLock == NULL && g_dwLearner == GetCurrentThreadId()) g_pCallLock = pcs;
    if (pcs != g_pCallLock) return;
    InterlockedIncrement(&g_nEntries);
    if (InterlockedIncrement(&g_nInside) != 1) InterlockedIncrement(&g_nOverlaps);
    g_dwOwner = GetCurrentThreadId();
    DWORD dwError = GetLastError();  // the slot's routines change it
    if (Where() == IN_ZMRIFF01_BEFORE_THE_LOCK) SetWhere(IN_AN_EXPORT);
    SetLastError(dwError);
}

void WINAPI ProbeLeave(LPCRITICAL_SECTION pcs)
{
    if (pcs == g_pCallLock) {
        if (g_dwOwner != GetCurrentThreadId()) InterlockedIncrement(&g_nWrongLeaves);
        g_dwOwner = 0;
        InterlockedDecrement(&g_nInside);
    }
    g_pfnLeave(pcs);
}

// Called by a watched routine's hook before the routine runs.
void Watch()
{
    EWhere nWhere = Where();
    if (nWhere == NOT_IN_AN_EXPORT) return;  // the test's own calls
    if (nWhere == IN_ZMRIFF01_BEFORE_THE_LOCK) {
        InterlockedIncrement(&g_nWatchedBeforeTheLock);
        return;
    }
    bool bHeld = g_nInside == 1 && g_dwOwner == GetCurrentThreadId();
    InterlockedIncrement(bHeld ? &g_nWatchedInside : &g_nWatchedOutside);
}

// One hook per watched routine: Watch, then the routine itself.
template <int N, typename R, typename... A>
struct SWatched {
    static CImportHook* s_pHook;
    static R WINAPI Hook(A... args)
    {
        Watch();
        return s_pHook->Original<R(WINAPI*)(A...)>()(args...);
    }
};
template <int N, typename R, typename... A>
CImportHook* SWatched<N, R, A...>::s_pHook = NULL;

template <typename W>
std::unique_ptr<CImportHook> InstallWatch(const char* pszName)
{
    std::unique_ptr<CImportHook> pHook(new CImportHook(pszName, reinterpret_cast<void*>(&W::Hook)));
    W::s_pHook = pHook.get();
    return pHook;
}

// --- The exports as the mix calls them: the core's own, marked as inside an export.

class CInExport {
public:
    explicit CInExport(EWhere nWhere = IN_AN_EXPORT) { SetWhere(nWhere); }
    ~CInExport() { SetWhere(NOT_IN_AN_EXPORT); }
};

int WINAPI ProbedIFF01(const wchar_t* a)
{
    CInExport in(IN_ZMRIFF01_BEFORE_THE_LOCK);
    return zmrIFF01(a);
}
int WINAPI ProbedIFF02(const wchar_t* a, const wchar_t* b, DWORD* c)
{
    CInExport in;
    return zmrIFF02(a, b, c);
}
int WINAPI ProbedIFF03(DWORD a, const wchar_t* b, DWORD* c)
{
    CInExport in;
    return zmrIFF03(a, b, c);
}
int WINAPI ProbedIFF04(DWORD a, DWORD* b)
{
    CInExport in;
    return zmrIFF04(a, b);
}
int WINAPI ProbedIFF05(const wchar_t* a, const wchar_t* b, DWORD* c)
{
    CInExport in;
    return zmrIFF05(a, b, c);
}

TEST(CallLockProbe, ThirtyTwoThreadsNeverMeetInsideTheLibrary)
{
    AttachLibraryOnce();
    ResetDeRuz();
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --policy \"" + std::wstring(MIX_POLICY_TEXT) + L"\"")) << clsAgent.Output();
    SMixFiles stFiles = PrepareMixFiles(ScratchDir(L"call_lock_probe"));
    SMixRun stRun;
    stRun.stExports.pfnIFF01 = ProbedIFF01;
    stRun.stExports.pfnIFF02 = ProbedIFF02;
    stRun.stExports.pfnIFF03 = ProbedIFF03;
    stRun.stExports.pfnIFF04 = ProbedIFF04;
    stRun.stExports.pfnIFF05 = ProbedIFF05;
    stRun.pFiles = &stFiles;
    unsigned nSeed = GetTickCount();
    printf("call lock probe seed %u\n", nSeed);
    std::vector<std::unique_ptr<CMixWorker>> workers;
    for (int t = 0; t < THREADS; ++t) workers.emplace_back(new CMixWorker(&stRun, nSeed, static_cast<unsigned>(t)));

    g_dwWhereTls = TlsAlloc();
    ASSERT_NE(static_cast<DWORD>(TLS_OUT_OF_INDEXES), g_dwWhereTls);
    {
        CImportHook clsEnter("EnterCriticalSection", reinterpret_cast<void*>(ProbeEnter));
        CImportHook clsLeave("LeaveCriticalSection", reinterpret_cast<void*>(ProbeLeave));
        ASSERT_TRUE(clsEnter.Installed() && clsLeave.Installed());
        g_pfnEnter = clsEnter.Original<PFN_CS>();
        g_pfnLeave = clsLeave.Original<PFN_CS>();
        g_dwLearner = GetCurrentThreadId();
        {
            CCallLockScope lock;
        }
        g_dwLearner = 0;
        ASSERT_NE(nullptr, g_pCallLock);
        g_nEntries = 0;

        std::vector<std::unique_ptr<CImportHook>> watches;
        watches.push_back(
            InstallWatch<SWatched<0, HANDLE, LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR>>("CreateEventW"));
        watches.push_back(InstallWatch<SWatched<1, HANDLE, DWORD, BOOL, LPCWSTR>>("OpenEventW"));
        watches.push_back(InstallWatch<SWatched<2, DWORD, LPCWSTR>>("GetFileAttributesW"));
        watches.push_back(InstallWatch<SWatched<3, BOOL, LPCWSTR, LPCWSTR, BOOL>>("CopyFileW"));
        watches.push_back(
            InstallWatch<SWatched<4, HANDLE, LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE>>(
                "CreateFileW"));
        watches.push_back(InstallWatch<SWatched<5, DWORD>>("GetTickCount"));
        for (const std::unique_ptr<CImportHook>& pWatch : watches) ASSERT_TRUE(pWatch->Installed());

        // The stand-in's output is drained meanwhile, so that its pipe never holds it back.
        RunWorkers(workers, CALLS_PER_THREAD, [&] { clsAgent.Output(); });
    }
    TlsFree(g_dwWhereTls);

    long nFailures = 0;
    for (const std::unique_ptr<CMixWorker>& pWorker : workers) {
        nFailures += pWorker->FailureCount();
        for (const std::string& failure : pWorker->Failures()) ADD_FAILURE() << failure;
    }
    EXPECT_EQ(0, nFailures);
    EXPECT_EQ(THREADS * CALLS_PER_THREAD, g_nEntries) << "every export call takes the lock once";
    EXPECT_EQ(0, g_nOverlaps);
    EXPECT_EQ(0, g_nWrongLeaves);
    EXPECT_EQ(0, g_nWatchedOutside) << "system calls of an export made without the lock";
    EXPECT_GT(g_nWatchedInside, THREADS * CALLS_PER_THREAD) << "the probe saw the exports' work";
    printf("watched calls inside the lock %ld, before it in zmrIFF01 %ld\n", g_nWatchedInside, g_nWatchedBeforeTheLock);
    EXPECT_EQ("", ClearMarker(stRun.stExports));
    EXPECT_TRUE(clsAgent.StopByEvent());
    ResetDeRuz();
}

}  // namespace
