// zmrIFF05 for a file that is not a target, per call after the first, against zmrIFF04
// with no marker open (the cheapest export: the call lock and one test) and against the
// steps of the target test made directly; and the ADE
// refresh of a first zmrIFF05 on a policy of 1000 extensions against LoadADEPolicy alone.
// The refresh is run through the core, in this process, as often as the rounds need: it is
// the very routine the DLL runs once per process, companion library calls and cache check
// included, without the once-per-process flag in front of it.
#include "BenchRatio.h"
#include "common/Handles.h"
#include "common/PathSplit.h"
#include "common/UpperCase.h"
#include "interface/CallLock.h"
#include "policy/AdeRefresh.h"
#include "policy/PolicyLock.h"
#include "support/FakeCompanion.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <wchar.h>

#include <string>

namespace {

const int CALLS_PER_ROUND = 20000;
const int REFRESHES_PER_ROUND = 20;
const int CALL_POLICY_ENTRIES = 5;  // a policy as deployments have them
const int POLICY_ENTRIES = 1000;

std::wstring PolicyOfExtensions(int nEntries)
{
    std::wstring text;
    for (int i = 0; i < nEntries; ++i) text += L".X" + std::to_wstring(1000 + i) + L";";
    return text;
}

// What any target test must do at the least, under the call lock: tell whether the name may
// be a short one (a name without "~" cannot be, so no long name is looked up for it), split
// the path, upper-case the extension, search the list.
int DirectTargetTest(const wchar_t* pszSource, const wchar_t* pszList)
{
    CCallLockScope lock;
    if (MayBeGeneratedShortName(pszSource, ResolvedPathLength(pszSource))) return -1;
    size_t cchExt = 0;
    const wchar_t* pszExt = FindFinalExtension(pszSource, &cchExt);
    if (pszExt == NULL) return 0;
    wchar_t szExt[MAX_PATH];
    UpperCaseInvariant(pszExt, static_cast<int>(cchExt), szExt, MAX_PATH);
    return wcsstr(pszList, szExt) != NULL;
}

bool MeasureCalls()
{
    std::wstring dir = zedtest::ScratchDir(L"bench_ade");
    std::wstring source = dir + L"\\notes.txt", destination = dir + L"\\copy.txt";
    zedtest::WriteBytes(source, "not a target");
    const std::wstring policy = PolicyOfExtensions(CALL_POLICY_ENTRIES);
    if (!zedtest::WriteAdeStore(zedtest::AdeMasterPath(), policy)) return false;

    zedtest::ZedDll dll;
    DWORD dwStatus = 0;
    // The first call refreshes the list; every later one only searches it.
    if (!dll.Load() || dll.pfnIFF05(source.c_str(), destination.c_str(), &dwStatus) != 0 ||
        dwStatus != IFERR_NOT_TARGET || dll.pfnIFF04(GetTickCount(), &dwStatus) != 0)
        return false;
    volatile int nSink = 0;
    SBenchRatio stRatio = MeasureRatio(
        CALLS_PER_ROUND, [&] { nSink = nSink + dll.pfnIFF05(source.c_str(), destination.c_str(), &dwStatus); },
        [&] { nSink = nSink + dll.pfnIFF04(GetTickCount(), &dwStatus); });
    PrintRatio("zmrIFF05 on a non-target / zmrIFF04 with no marker", stRatio, "<= 1.5");
    stRatio = MeasureRatio(
        CALLS_PER_ROUND, [&] { nSink = nSink + dll.pfnIFF05(source.c_str(), destination.c_str(), &dwStatus); },
        [&] { nSink = nSink + DirectTargetTest(source.c_str(), policy.c_str()); });
    PrintRatio("zmrIFF05 on a non-target / its steps made directly", stRatio, "close to 1");
    return true;
}

// The master dated nMasterAgeDays back: 0 keeps the cache from today, older masters are
// copied over the cache at every refresh (the copy keeps the master's date).
bool MeasureRefresh(int nMasterAgeDays, const char* pszWhat)
{
    if (!zedtest::WriteAdeStore(zedtest::AdeMasterPath(), PolicyOfExtensions(POLICY_ENTRIES)) ||
        !zedtest::SetLastWriteTime(zedtest::AdeMasterPath(), zedtest::LocalDateAsUtc(-nMasterAgeDays)))
        return false;
    DeleteFileW(zedtest::AdeCachePath().c_str());
    if (!CPolicyListEx::RefreshAdeList()) return false;

    // The load on the same policy object as the refresh's: its 1000 nodes are freed and
    // allocated alike, so the heap's layout of them favours neither side.
    const std::wstring cache = zedtest::AdeCachePath();
    volatile int nSink = 0;
    SBenchRatio stRatio = MeasureRatio(
        REFRESHES_PER_ROUND, [&] { nSink = nSink + CPolicyListEx::RefreshAdeList(); },
        [&] { nSink = nSink + CPolicyListEx::m_clsPolicyFuncsEx.LoadADEPolicy(cache.c_str()); });
    PrintRatio(pszWhat, stRatio, "<= 1.5");
    return true;
}

}  // namespace

int wmain()
{
    zedtest::AttachLibraryOnce();
    zedtest::ResetDeRuz();  // no INI: Debug is off
    // As on a machine with the agent: its companion library (recording nothing) and its lock, free.
    wchar_t szLock[OBJECT_NAME_CCH];
    GetPolicyLockName(szLock);
    CHandle hLock(CreateMutexW(NULL, FALSE, szLock));
    if (!zedtest::InstallFakeCompanion() || !hLock.Holds()) {
        fprintf(stderr, "bench_ade: cannot install the companion library or create the policy lock\n");
        return 1;
    }

    printf("zmrIFF05 with a policy of %d extensions; the refresh with one of %d\n", CALL_POLICY_ENTRIES,
           POLICY_ENTRIES);
    bool bDone = MeasureCalls() && MeasureRefresh(0, "ADE refresh, cache from today / LoadADEPolicy") &&
                 MeasureRefresh(30, "ADE refresh, master copied over the cache / LoadADEPolicy");
    if (!bDone) fprintf(stderr, "bench_ade: a policy could not be written or loaded\n");
    return bDone ? 0 : 1;
}
