// The ADE refresh where the cache cannot take the master's copy: the master itself is
// loaded and left exactly as it was; every touch of either file lies inside an access pair;
// the retry of a policy that exists but does not load; the joined list that cannot be
// allocated.
#include "common/Handles.h"
#include "common/IfStatus.h"
#include "policy/AdeRefresh.h"
#include "policy/PolicyCache.h"
#include "support/ImportHook.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

std::wstring List()
{
    return g_wszTmpFileExt.GetChars();
}

// The result of the call is not checked: for a path that does not exist the zeroed structure gives
// a zero time, so two images of an absent file still compare equal.
FILETIME LastWrite(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA stData = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &stData);
    return stData.ftLastWriteTime;
}

std::wstring CacheFolder()
{
    return DeRuzDir() + L"\\drmtmp";
}

// Everything a load could change of a file.
struct SFileImage {
    bool bExists;
    std::string bytes;
    DWORD dwAttributes;
    FILETIME ftLastWrite;
};

// The attributes are read first and decide the rest: a missing path and a directory both get empty
// bytes. An absent file therefore has a complete image too, and a load that created it would show
// as a difference.
SFileImage ImageOf(const std::wstring& path)
{
    SFileImage st;
    st.dwAttributes = GetFileAttributesW(path.c_str());
    st.bExists = st.dwAttributes != INVALID_FILE_ATTRIBUTES;
    st.bytes = st.bExists && !(st.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ReadBytes(path) : "";
    st.ftLastWrite = LastWrite(path);
    return st;
}

// A rewrite with the same bytes still shows, through the last write time.
void ExpectSame(const SFileImage& stBefore, const SFileImage& stAfter, const std::string& label)
{
    EXPECT_EQ(stBefore.bExists, stAfter.bExists) << label;
    EXPECT_EQ(stBefore.bytes, stAfter.bytes) << label;
    EXPECT_EQ(stBefore.dwAttributes, stAfter.dwAttributes) << label;
    EXPECT_EQ(0, CompareFileTime(&stBefore.ftLastWrite, &stAfter.ftLastWrite)) << label;
}

// A master whose block cannot be reached: the load of such a cache deletes it.
std::string UnreachableBlock(const std::string& image)
{
    // The field lies in the header, so the image still passes Validate and only the read of its
    // block fails. The top bit decides the deletion: in the secure store tests an offset of 5000,
    // merely behind the end of the file, leaves the store where it is.
    std::string edited = image;
    SetField(&edited, SS_OFS_FIRST_BLOCK, 0x90000000);  // not covered by the digest
    return edited;
}

class PolicyMasterLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AttachLibraryOnce();
        ResetDeRuz();
    }
    void TearDown() override
    {
        // Needed here because a failed ASSERT leaves a test body early, and a master left
        // read-only would refuse the writes of the next setup.
        SetFileAttributesW(AdeMasterPath().c_str(), FILE_ATTRIBUTE_NORMAL);
        ResetDeRuz();
    }
};

enum CacheSetup {
    CS_FOLDER_MISSING,  // no "drmtmp"
    CS_FOLDER_IS_FILE,  // "drmtmp" is a file
    CS_HELD_PLANTED,    // another list planted, held open without write sharing
    CS_HELD_CUT_COPY,   // the master's copy cut short, held open without write sharing
};

// What the load of the master finds once the copy has failed. The first two load; the last three
// must fail and still leave the file alone.
enum MasterSetup {
    MS_GOOD,         // the master's list is .DOC
    MS_READ_ONLY,    // the same, read-only and hidden as an agent may leave it
    MS_CORRUPT,      // its digest does not match
    MS_CORRUPT_RO,   // the same, read-only: a cache would lose that attribute
    MS_UNREACHABLE,  // its block cannot be reached: a cache would be deleted
};

TEST_F(PolicyMasterLoadTest, CopyThatFailsLoadsTheMasterItselfAndChangesNeitherFile)
{
    const struct {
        const char* pszLabel;
        CacheSetup eCache;
        MasterSetup eMaster;
        BOOL bExpected;
        std::wstring list;
    } cases[] = {
        {"drmtmp missing", CS_FOLDER_MISSING, MS_GOOD, TRUE, L".DOC;"},
        {"drmtmp a file", CS_FOLDER_IS_FILE, MS_GOOD, TRUE, L".DOC;"},
        {"planted cache held", CS_HELD_PLANTED, MS_GOOD, TRUE, L".DOC;"},
        {"cut copy held", CS_HELD_CUT_COPY, MS_GOOD, TRUE, L".DOC;"},
        {"drmtmp missing, read-only master", CS_FOLDER_MISSING, MS_READ_ONLY, TRUE, L".DOC;"},
        {"planted cache held, corrupt master", CS_HELD_PLANTED, MS_CORRUPT, FALSE, L""},
        {"drmtmp missing, corrupt read-only master", CS_FOLDER_MISSING, MS_CORRUPT_RO, FALSE, L""},
        {"drmtmp a file, master's block unreachable", CS_FOLDER_IS_FILE, MS_UNREACHABLE, FALSE, L""},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;")) << c.pszLabel;
        const std::string genuine = ReadBytes(AdeMasterPath());
        if (c.eMaster == MS_CORRUPT || c.eMaster == MS_CORRUPT_RO) WriteBytes(AdeMasterPath(), CorruptedBlock(genuine));
        if (c.eMaster == MS_UNREACHABLE) WriteBytes(AdeMasterPath(), UnreachableBlock(genuine));
        ASSERT_TRUE(SetLastWriteTime(AdeMasterPath(), LocalDateAsUtc(-30))) << c.pszLabel;
        if (c.eMaster == MS_READ_ONLY) {
            ASSERT_TRUE(SetFileAttributesW(AdeMasterPath().c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
        }
        if (c.eMaster == MS_CORRUPT_RO) {
            ASSERT_TRUE(SetFileAttributesW(AdeMasterPath().c_str(), FILE_ATTRIBUTE_READONLY));
        }

        CHandle hHolder;
        switch (c.eCache) {
            case CS_FOLDER_MISSING:
                ASSERT_TRUE(RemoveDirectoryW(CacheFolder().c_str())) << c.pszLabel;
                break;
            case CS_FOLDER_IS_FILE:
                ASSERT_TRUE(RemoveDirectoryW(CacheFolder().c_str())) << c.pszLabel;
                WriteBytes(CacheFolder(), "not a folder");
                break;
            case CS_HELD_PLANTED:
            case CS_HELD_CUT_COPY:
                WriteBytes(AdeCachePath(), c.eCache == CS_HELD_PLANTED ? PlantedPlainStore(genuine, L".EXE;")
                                                                       : genuine.substr(0, genuine.size() - 7));
                ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(c.eCache == CS_HELD_PLANTED ? 0 : -1)));
                hHolder.Reset(
                    CreateFileW(AdeCachePath().c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
                ASSERT_TRUE(hHolder.Holds()) << c.pszLabel;
                break;
        }
        const SFileImage stMaster = ImageOf(AdeMasterPath());
        const SFileImage stCache = ImageOf(c.eCache == CS_FOLDER_IS_FILE ? CacheFolder() : AdeCachePath());

        CPolicyFuncsEx clsPolicy;
        const SPolicyRefreshHooks stNoHooks = {NULL, NULL};
        SPolicyRefreshOutcome stOutcome = {};
        EXPECT_EQ(c.bExpected, RefreshAndLoadPolicyCache(&clsPolicy, AdeMasterPath().c_str(), AdeCachePath().c_str(),
                                                         stNoHooks, &stOutcome))
            << c.pszLabel;
        EXPECT_TRUE(stOutcome.bCopyFailed) << c.pszLabel;
        EXPECT_EQ(c.bExpected ? PLS_MASTER : PLS_NONE, stOutcome.eSource) << c.pszLabel;
        EXPECT_TRUE(stOutcome.bMasterExists) << c.pszLabel;
        // And through the process-wide list, as zmrIFF05 builds it.
        BOOL bMasterExists = FALSE;
        EXPECT_EQ(c.bExpected, CPolicyListEx::RefreshAdeList(&bMasterExists)) << c.pszLabel;
        EXPECT_EQ(c.list, List()) << c.pszLabel;
        EXPECT_TRUE(bMasterExists) << c.pszLabel;

        ExpectSame(stMaster, ImageOf(AdeMasterPath()), std::string(c.pszLabel) + ": the master");
        ExpectSame(stCache, ImageOf(c.eCache == CS_FOLDER_IS_FILE ? CacheFolder() : AdeCachePath()),
                   std::string(c.pszLabel) + ": the cache");
        hHolder.Close();
        SetFileAttributesW(AdeMasterPath().c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(CacheFolder().c_str());
    }
}

// Loads each damaged image in the two ways that treat it as the agent's, by the default path and
// by PSO_AGENT, and expects failure without a trace. The PSO_LIBRARY load of the same file is the
// counter-check: it proves that the image is one a load can change.
TEST_F(PolicyMasterLoadTest, LoadOfTheAgentsStoreNeverChangesItWhateverItsChecksFind)
{
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
    const std::string genuine = ReadBytes(AdeMasterPath());
    const struct {
        const char* pszLabel;
        std::string image;
    } stores[] = {
        {"corrupt", CorruptedBlock(genuine)},
        {"block unreachable", UnreachableBlock(genuine)},
    };
    for (const auto& c : stores) {
        for (int nWay = 0; nWay < 2; ++nWay) {
            const std::string label = std::string(c.pszLabel) + (nWay == 0 ? ", default path" : ", as the agent's");
            SetFileAttributesW(AdeMasterPath().c_str(), FILE_ATTRIBUTE_NORMAL);
            WriteBytes(AdeMasterPath(), c.image);
            ASSERT_TRUE(SetFileAttributesW(AdeMasterPath().c_str(), FILE_ATTRIBUTE_READONLY)) << label;
            const SFileImage stBefore = ImageOf(AdeMasterPath());
            CPolicyFuncsEx clsPolicy;
            BOOL bLoaded = nWay == 0 ? clsPolicy.LoadADEPolicy(NULL, 0)
                                     : clsPolicy.LoadADEPolicy(AdeMasterPath().c_str(), 0, PSO_AGENT);
            EXPECT_FALSE(bLoaded) << label;
            ExpectSame(stBefore, ImageOf(AdeMasterPath()), label);
            // The same file as the library's own: the cache's rules change it.
            EXPECT_FALSE(clsPolicy.LoadADEPolicy(AdeMasterPath().c_str(), 0, PSO_LIBRARY)) << label;
            // One comparison covers both images: the corrupt store loses its read-only attribute,
            // and the unreachable one is deleted, which makes GetFileAttributesW return
            // INVALID_FILE_ATTRIBUTES.
            EXPECT_NE(stBefore.dwAttributes, GetFileAttributesW(AdeMasterPath().c_str())) << label;
            if (!ImageOf(AdeMasterPath()).bExists) WriteBytes(AdeMasterPath(), c.image);
        }
    }
}

// Builds each setup anew for each mode, refreshes, and compares the two results with each other
// instead of with a fixed list. The files are checked for changes only in preview, since the
// host's refresh may copy or delete.
TEST_F(PolicyMasterLoadTest, PreviewGivesTheHostsListAndChangesNoFile)
{
    enum { NO_CACHE, OTHER_TODAY, COPY_YESTERDAY, CORRUPT_COPY_TODAY, UNREACHABLE_CACHE_NO_MASTER, NEITHER };
    const struct {
        const char* pszLabel;
        int nSetup;
    } cases[] = {
        {"no cache", NO_CACHE},
        {"another cache from today", OTHER_TODAY},
        {"the master's copy from yesterday", COPY_YESTERDAY},
        {"the master's copy, corrupted, from today", CORRUPT_COPY_TODAY},
        {"no master, a cache whose block cannot be reached", UNREACHABLE_CACHE_NO_MASTER},
        {"neither", NEITHER},
    };
    for (const auto& c : cases) {
        // Twice the same files: once previewed, once refreshed as a host does.
        SFileImage stMaster = {}, stCache = {};
        // Indexed by the mode itself, so PRM_PREVIEW and PRM_HOST must be 0 and 1 in some order.
        BOOL baLoaded[2] = {};
        std::vector<std::wstring> lists[2];
        for (PolicyRefreshMode eMode : {PRM_PREVIEW, PRM_HOST}) {
            ResetDeRuz();
            ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
            const std::string genuine = ReadBytes(AdeMasterPath());
            if (c.nSetup != NO_CACHE && c.nSetup != NEITHER) {
                ASSERT_TRUE(WriteAdeStore(AdeCachePath(), L".XLS;"));
            }
            if (c.nSetup == COPY_YESTERDAY) WriteBytes(AdeCachePath(), genuine);
            if (c.nSetup == CORRUPT_COPY_TODAY) WriteBytes(AdeCachePath(), CorruptedBlock(genuine));
            if (c.nSetup == UNREACHABLE_CACHE_NO_MASTER)
                WriteBytes(AdeCachePath(), UnreachableBlock(ReadBytes(AdeCachePath())));
            if (c.nSetup == UNREACHABLE_CACHE_NO_MASTER || c.nSetup == NEITHER) DeleteFileW(AdeMasterPath().c_str());
            if (c.nSetup != NO_CACHE && c.nSetup != NEITHER) {
                ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(c.nSetup == COPY_YESTERDAY ? -1 : 0)));
            }
            if (eMode == PRM_PREVIEW) {
                stMaster = ImageOf(AdeMasterPath());
                stCache = ImageOf(AdeCachePath());
            }
            CPolicyFuncsEx clsPolicy;
            const SPolicyRefreshHooks stNoHooks = {NULL, NULL};
            baLoaded[eMode] = RefreshAndLoadPolicyCache(&clsPolicy, AdeMasterPath().c_str(), AdeCachePath().c_str(),
                                                        stNoHooks, NULL, eMode);
            lists[eMode] = ListItems(clsPolicy.GetAdeExtList());
            if (eMode == PRM_PREVIEW) {
                ExpectSame(stMaster, ImageOf(AdeMasterPath()), std::string(c.pszLabel) + ": the master");
                ExpectSame(stCache, ImageOf(AdeCachePath()), std::string(c.pszLabel) + ": the cache");
            }
        }
        EXPECT_EQ(baLoaded[PRM_HOST], baLoaded[PRM_PREVIEW]) << c.pszLabel;
        EXPECT_EQ(lists[PRM_HOST], lists[PRM_PREVIEW]) << c.pszLabel;
    }
}

// Every touch of the master or the cache, through the program's imports, with whether it
// came between the access hooks.
struct STouch {
    std::string call;
    bool bInPair;
    DWORD dwShare;  // CreateFileW only
};
// State shared by the import hooks below, which are plain functions without an object to keep it
// in. The test clears it right before each refresh, so calls noted during the setup are dropped.
std::vector<STouch> g_staTouches;
bool g_bInPair = false;
int g_cPairs = 0;
// The order is fixed by the numbers in the functions below: 0 CreateFileW, 1 CopyFileW, 2
// GetFileAttributesW, 3 SetFileAttributesW, 4 DeleteFileW, 5 GetFileAttributesExW. A hook in the
// wrong place would call another function with the wrong signature.
CImportHook* g_paHooks[6] = {};

bool IsPolicyFile(LPCWSTR pszPath)
{
    return pszPath != NULL &&
           (_wcsicmp(pszPath, AdeMasterPath().c_str()) == 0 || _wcsicmp(pszPath, AdeCachePath().c_str()) == 0);
}
void Touch(const char* pszCall, LPCWSTR pszPath, DWORD dwShare = 0)
{
    if (IsPolicyFile(pszPath)) g_staTouches.push_back({pszCall, g_bInPair, dwShare});
}
// Start and end must alternate: a start is right only while g_bInPair is false, an end only while
// it is true, so a second start or a lone end fails at once. Pairs are counted by their starts.
void PairHook(BOOL bStart)
{
    EXPECT_NE(g_bInPair, bStart != FALSE) << "pairs do not nest";
    g_bInPair = bStart != FALSE;
    if (bStart) ++g_cPairs;
}

// Records first and then calls the real function with the same arguments, as the other hooks do,
// so the refresh works on real files.
HANDLE WINAPI TouchCreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g)
{
    Touch("CreateFileW", a, c);
    return g_paHooks[0]->Original<decltype(&CreateFileW)>()(a, b, c, d, e, f, g);
}
BOOL WINAPI TouchCopyFileW(LPCWSTR a, LPCWSTR b, BOOL c)
{
    Touch("CopyFileW", a);
    Touch("CopyFileW", b);
    return g_paHooks[1]->Original<decltype(&CopyFileW)>()(a, b, c);
}
DWORD WINAPI TouchGetFileAttributesW(LPCWSTR a)
{
    Touch("GetFileAttributesW", a);
    return g_paHooks[2]->Original<decltype(&GetFileAttributesW)>()(a);
}
BOOL WINAPI TouchSetFileAttributesW(LPCWSTR a, DWORD b)
{
    Touch("SetFileAttributesW", a);
    return g_paHooks[3]->Original<decltype(&SetFileAttributesW)>()(a, b);
}
BOOL WINAPI TouchDeleteFileW(LPCWSTR a)
{
    Touch("DeleteFileW", a);
    return g_paHooks[4]->Original<decltype(&DeleteFileW)>()(a);
}
BOOL WINAPI TouchGetFileAttributesExW(LPCWSTR a, GET_FILEEX_INFO_LEVELS b, LPVOID c)
{
    Touch("GetFileAttributesExW", a);
    return g_paHooks[5]->Original<decltype(&GetFileAttributesExW)>()(a, b, c);
}

TEST_F(PolicyMasterLoadTest, EveryTouchOfEitherFileLiesInsideAnAccessPair)
{
    enum { NO_CACHE, COPY_TODAY, CORRUPT_COPY_TODAY, NO_MASTER, CORRUPT_MASTER, FOLDER_MISSING, UNREACHABLE_CACHE };
    const struct {
        const char* pszLabel;
        int nSetup;
        int caPairs[2];  // as a host, in the preview
    } cases[] = {
        {"no cache", NO_CACHE, {2, 2}},
        {"the master's copy from today", COPY_TODAY, {2, 2}},
        {"the master's copy, corrupted: replaced before the load", CORRUPT_COPY_TODAY, {2, 2}},
        {"no master", NO_MASTER, {2, 2}},
        {"corrupt master", CORRUPT_MASTER, {2, 2}},
        {"drmtmp missing", FOLDER_MISSING, {2, 2}},
        {"another header", UNREACHABLE_CACHE, {2, 2}},
    };
    CImportHook clsCreate("CreateFileW", reinterpret_cast<void*>(TouchCreateFileW));
    CImportHook clsCopy("CopyFileW", reinterpret_cast<void*>(TouchCopyFileW));
    CImportHook clsGet("GetFileAttributesW", reinterpret_cast<void*>(TouchGetFileAttributesW));
    CImportHook clsSet("SetFileAttributesW", reinterpret_cast<void*>(TouchSetFileAttributesW));
    CImportHook clsDelete("DeleteFileW", reinterpret_cast<void*>(TouchDeleteFileW));
    CImportHook clsGetEx("GetFileAttributesExW", reinterpret_cast<void*>(TouchGetFileAttributesExW));
    CImportHook* paHooks[6] = {&clsCreate, &clsCopy, &clsGet, &clsSet, &clsDelete, &clsGetEx};
    std::copy(paHooks, paHooks + 6, g_paHooks);
    ASSERT_TRUE(clsCreate.Installed() && clsCopy.Installed() && clsGet.Installed() && clsSet.Installed() &&
                clsDelete.Installed() && clsGetEx.Installed());

    for (PolicyRefreshMode eMode : {PRM_HOST, PRM_PREVIEW}) {
        for (const auto& c : cases) {
            const std::string label = std::string(c.pszLabel) + (eMode == PRM_HOST ? " (host)" : " (preview)");
            ResetDeRuz();
            ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
            const std::string genuine = ReadBytes(AdeMasterPath());
            if (c.nSetup == COPY_TODAY) WriteBytes(AdeCachePath(), genuine);
            if (c.nSetup == CORRUPT_COPY_TODAY) WriteBytes(AdeCachePath(), CorruptedBlock(genuine));
            if (c.nSetup == UNREACHABLE_CACHE) WriteBytes(AdeCachePath(), UnreachableBlock(genuine));
            if (c.nSetup == NO_MASTER) DeleteFileW(AdeMasterPath().c_str());
            if (c.nSetup == CORRUPT_MASTER) WriteBytes(AdeMasterPath(), CorruptedBlock(genuine));
            if (c.nSetup == FOLDER_MISSING) RemoveDirectoryW(CacheFolder().c_str());

            g_staTouches.clear();
            g_bInPair = false;
            g_cPairs = 0;
            CPolicyFuncsEx clsPolicy;
            const SPolicyRefreshHooks stHooks = {PairHook, NULL};
            RefreshAndLoadPolicyCache(&clsPolicy, AdeMasterPath().c_str(), AdeCachePath().c_str(), stHooks, NULL,
                                      eMode);
            EXPECT_FALSE(g_bInPair) << label;
            EXPECT_EQ(c.caPairs[eMode == PRM_HOST ? 0 : 1], g_cPairs) << label;
            EXPECT_FALSE(g_staTouches.empty()) << label;
            for (const STouch& stTouch : g_staTouches) {
                EXPECT_TRUE(stTouch.bInPair) << label << ": " << stTouch.call << " outside a pair";
                if (stTouch.call == "CreateFileW") {
                    // Nobody may write a policy file while it is read.
                    EXPECT_EQ(static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_DELETE), stTouch.dwShare) << label;
                }
                if (eMode == PRM_PREVIEW) {
                    EXPECT_TRUE(stTouch.call != "CopyFileW" && stTouch.call != "SetFileAttributesW" &&
                                stTouch.call != "DeleteFileW")
                        << label << ": the preview changes no file, yet called " << stTouch.call;
                }
            }
        }
    }
    std::fill(g_paHooks, g_paHooks + 6, static_cast<CImportHook*>(NULL));
}

// Reads the whole log each time, so the result is the total since the last reset and not the
// number of new alerts; a second failure that logs nothing leaves it at 1.
size_t CountAlerts()
{
    std::vector<LogLine> log = ReadLog();
    return std::count_if(log.begin(), log.end(), [](const LogLine& line) {
        return line.chLevel == 'A' && line.message.find("IFERR_POLICY_UNAVAILABLE (4106)") != std::string::npos;
    });
}

TEST_F(PolicyMasterLoadTest, UnavailablePolicyIsTriedAgainAtMostOncePerIntervalUntilItLoads)
{
    const DWORD dwInterval = 500;
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
    const std::string genuine = ReadBytes(AdeMasterPath());
    WriteBytes(AdeMasterPath(), CorruptedBlock(genuine));

    // Ticks near the wrap: the interval is counted across it.
    const DWORD dwStart = 0xFFFFFF00;
    // dwStart is 256 ticks before the wrap, so the calls below arrive with small numbers: 499
    // ticks later is 243, 500 later is 244 and 1000 later is 744. Only the unsigned difference to
    // the last try gives the true age; comparing the ticks themselves would put 243 before the
    // start.
    CAdeListGate clsGate;
    EXPECT_FALSE(clsGate.Ensure(dwStart, dwInterval)) << "the store exists but does not load";
    EXPECT_EQ(L"", List());
    EXPECT_EQ(1u, CountAlerts());
    // The store is good now, so a look at it would load it; the FALSE and the empty list that
    // follow prove the gate did not look after 499 ticks.
    WriteBytes(AdeMasterPath(), genuine);
    EXPECT_FALSE(clsGate.Ensure(dwStart + dwInterval - 1, dwInterval)) << "not tried again within the interval";
    EXPECT_EQ(L"", List());
    WriteBytes(AdeMasterPath(), CorruptedBlock(genuine));
    EXPECT_FALSE(clsGate.Ensure(dwStart + dwInterval, dwInterval)) << "tried again, still corrupt";
    EXPECT_EQ(1u, CountAlerts()) << "one alert for the process";
    WriteBytes(AdeMasterPath(), genuine);
    EXPECT_TRUE(clsGate.Ensure(dwStart + 2 * dwInterval, dwInterval)) << "tried again and loaded";
    EXPECT_EQ(L".DOC;", List());
    // Loaded once: no later change of the store is seen by this process.
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".XLS;"));
    EXPECT_TRUE(clsGate.Ensure(dwStart + 10 * dwInterval, dwInterval));
    EXPECT_EQ(L".DOC;", List());
}

// Runs with and without the cache folder. A missing master is a final answer, not a failure:
// Ensure returns TRUE with an empty list, writes no alert and does not look again.
TEST_F(PolicyMasterLoadTest, WithoutAStoreTheEmptyListAnswersAndIsNotTriedAgain)
{
    for (bool bCacheFolderToo : {false, true}) {
        ResetDeRuz();
        if (bCacheFolderToo) {
            ASSERT_TRUE(RemoveDirectoryW(CacheFolder().c_str()));
        }
        CAdeListGate clsGate;
        EXPECT_TRUE(clsGate.Ensure(1000, 10)) << "no store: IFERR_NOT_TARGET, not unavailable";
        EXPECT_EQ(L"", List());
        if (bCacheFolderToo) {
            ASSERT_TRUE(CreateDirectoryW(CacheFolder().c_str(), NULL));
        }
        ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
        EXPECT_TRUE(clsGate.Ensure(5000, 10));
        EXPECT_EQ(L"", List()) << "a store that comes later is for a new process";
        EXPECT_EQ(0u, CountAlerts());
    }
}

// Fails the one allocation of exactly g_cbFailing bytes.
SIZE_T g_cbFailing = 0;
int g_cFailed = 0;
CImportHook* g_pHeapHook = NULL;
// Chooses by size alone, whoever asks, and counts the refusals. g_pHeapHook must be set before
// other sizes are passed on. With g_cbFailing at 0, requests for zero bytes are the ones refused.
LPVOID WINAPI FailingHeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T cb)
{
    if (cb == g_cbFailing) {
        ++g_cFailed;
        return NULL;
    }
    return g_pHeapHook->Original<decltype(&HeapAlloc)>()(hHeap, dwFlags, cb);
}

// Makes the join's one large allocation fail, first in AppendExtensions alone and then in the
// whole refresh, and at the end lets it succeed with the same entries to show that memory was the
// sole cause.
TEST_F(PolicyMasterLoadTest, JoinedListThatCannotBeAllocatedFailsTheRefresh)
{
    // Each entry has 7 characters, .E00000 to .E65535, and a separator, so the policy is 65536 * 8
    // = 524288 characters. Its block of about 1 MB is a size that small allocations do not match
    // by chance.
    const size_t cEntries = 65536;
    std::wstring policy;
    CPolicyList clsEntries;
    for (size_t i = 0; i < cEntries; ++i) {
        wchar_t szEntry[16];
        swprintf(szEntry, 16, L".E%05u", static_cast<unsigned>(i));
        policy += szEntry;
        policy += L";";
        ASSERT_TRUE(clsEntries.Append(szEntry));
    }
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), policy));
    CImportHook clsHook("HeapAlloc", reinterpret_cast<void*>(FailingHeapAlloc));
    ASSERT_TRUE(clsHook.Installed());
    g_pHeapHook = &clsHook;
    g_cbFailing = (clsEntries.GetTextChars() + 1) * sizeof(wchar_t);
    g_cFailed = 0;

    // The join on its own: nothing appended, the text as it was.
    WideStrBuf clsList(8);
    clsList.Append(L"ab");
    EXPECT_FALSE(CPolicyListEx::AppendExtensions(clsEntries, &clsList));
    EXPECT_STREQ(L"ab", clsList.GetChars());
    EXPECT_EQ(1, g_cFailed);

    // The refresh: fails, with the list empty and the policy unavailable, not "not a target".
    g_cFailed = 0;
    BOOL bMasterExists = FALSE;
    EXPECT_FALSE(CPolicyListEx::RefreshAdeList(&bMasterExists));
    EXPECT_GE(g_cFailed, 1) << "the join was asked for";  // the load may ask for a block of that size too
    EXPECT_EQ(L"", List());
    EXPECT_TRUE(bMasterExists);
    CAdeListGate clsGate;
    EXPECT_FALSE(clsGate.Ensure(0, 1000));

    // With the memory there, the same entries are joined whole.
    g_cbFailing = 0;
    EXPECT_TRUE(CPolicyListEx::RefreshAdeList());
    EXPECT_EQ(policy, List());
    g_pHeapHook = NULL;
}

}  // namespace
