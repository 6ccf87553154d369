// zmrIFF05 for a file that is not a target, per call after the first, against the steps of
// the target test made directly, and for information against zmrIFF04 with no marker open
// (the cheapest export: the call lock and one test); and the ADE refresh of a first zmrIFF05
// on a policy of 1000 extensions, with a cache that holds the master's bytes against its own
// steps made directly, and for information against LoadADEPolicy alone, with and without
// the copy of the master. The refresh is run through the core, in this process, as often as
// the rounds need: it is the very routine the DLL runs once per process, companion library
// calls and cache check included, without the once-per-process flag in front of it.
#include "BenchRatio.h"
#include "agent/CompanionLibrary.h"
#include "common/Handles.h"
#include "common/PathSplit.h"
#include "common/UpperCase.h"
#include "interface/CallLock.h"
#include "policy/AdeRefresh.h"
#include "policy/PolicyLock.h"
#include "policy/WideStrBuf.h"
#include "store/SecureStore.h"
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
    // No implementation meets a goal here: zmrIFF04 tests one handle, zmrIFF05 must
    // upper-case the extension and search the list.
    PrintRatio("zmrIFF05 on a non-target / zmrIFF04 with no marker", stRatio, "none: information");
    stRatio = MeasureRatio(
        CALLS_PER_ROUND, [&] { nSink = nSink + dll.pfnIFF05(source.c_str(), destination.c_str(), &dwStatus); },
        [&] { nSink = nSink + DirectTargetTest(source.c_str(), policy.c_str()); });
    PrintRatio("zmrIFF05 on a non-target / its steps made directly", stRatio, "close to 1");
    return true;
}

// What any refresh with a cache that holds the master's bytes must do, in its two accesses
// told to the companion library: the master read whole, the cache read and compared with it,
// then the cache loaded as the copy of those bytes and its extensions joined.
BOOL DirectRefreshSteps(const wchar_t* pszMaster, const wchar_t* pszCache, WideStrBuf* pList)
{
    CStoreImage clsMaster, clsCache;
    g_clsZmrpe.NotifyPolicyAccessStart();
    BOOL bSame = clsMaster.Read(pszMaster) && clsCache.Read(pszCache) && clsCache.SameBytes(clsMaster);
    g_clsZmrpe.NotifyPolicyAccessEnd();
    if (!bSame) return FALSE;
    g_clsZmrpe.NotifyPolicyAccessStart();
    CPolicyFuncsEx& clsPolicy = CPolicyListEx::m_clsPolicyFuncsEx;
    BOOL bLoaded = clsPolicy.LoadADEPolicyCopyOf(pszCache, clsMaster) == PLR_LOADED;
    g_clsZmrpe.NotifyPolicyAccessEnd();
    pList->Clear();
    return bLoaded && CPolicyListEx::AppendExtensions(clsPolicy.GetAdeExtList(), pList);
}

// The refresh where the cache holds the master's bytes (it is never copied again, whatever
// its date), against its steps and against the load alone; then where the cache is gone
// before every refresh, so that each one copies the master, against the load alone.
bool MeasureRefresh()
{
    // The master from an earlier day: the cache's date decides nothing.
    if (!zedtest::WriteAdeStore(zedtest::AdeMasterPath(), PolicyOfExtensions(POLICY_ENTRIES)) ||
        !zedtest::SetLastWriteTime(zedtest::AdeMasterPath(), zedtest::LocalDateAsUtc(-30)))
        return false;
    const std::wstring master = zedtest::AdeMasterPath(), cache = zedtest::AdeCachePath();
    DeleteFileW(cache.c_str());
    WideStrBuf clsList(ADE_EXT_LIST_INITIAL_CCH);
    if (!CPolicyListEx::RefreshAdeList() || !DirectRefreshSteps(master.c_str(), cache.c_str(), &clsList) ||
        wcscmp(clsList.GetChars(), g_wszTmpFileExt.GetChars()) != 0)
        return false;

    // The loads on the same policy object as the refresh's: its entries are freed and
    // allocated alike, so the heap's layout of them favours neither side.
    volatile int nSink = 0;
    SBenchRatio stRatio = MeasureRatio(
        REFRESHES_PER_ROUND, [&] { nSink = nSink + CPolicyListEx::RefreshAdeList(); },
        [&] { nSink = nSink + DirectRefreshSteps(master.c_str(), cache.c_str(), &clsList); });
    PrintRatio("ADE refresh, cache holds the master / its steps directly", stRatio, "close to 1");
    // The refresh reads the master whole and compares the cache with it, beyond the load.
    stRatio = MeasureRatio(
        REFRESHES_PER_ROUND, [&] { nSink = nSink + CPolicyListEx::RefreshAdeList(); },
        [&] { nSink = nSink + CPolicyListEx::m_clsPolicyFuncsEx.LoadADEPolicy(cache.c_str()); });
    PrintRatio("ADE refresh, cache holds the master / LoadADEPolicy", stRatio, "none: information");
    // A copy under Wine is a dozen round trips to the wineserver: no goal can be set on it.
    stRatio = MeasureRatio(
        REFRESHES_PER_ROUND,
        [&] {
            DeleteFileW(cache.c_str());
            nSink = nSink + CPolicyListEx::RefreshAdeList();
        },
        [&] { nSink = nSink + CPolicyListEx::m_clsPolicyFuncsEx.LoadADEPolicy(cache.c_str()); });
    PrintRatio("ADE refresh, no cache: master copied / LoadADEPolicy", stRatio, "none: information");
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
    bool bDone = MeasureCalls() && MeasureRefresh();
    if (!bDone) fprintf(stderr, "bench_ade: a policy could not be written or loaded\n");
    return bDone ? 0 : 1;
}
