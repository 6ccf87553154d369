// The policy cache replaced, cut short or deleted by another process between the load's
// validation and its reading, made deterministic with the core linked in: the program's
// import of CreateFileW sees the load open the store three times (to validate it, to take
// its size, to read its block) and makes the change just before the second or the third
// open. Every case must end as the store's documented reading gives for the file as it is
// then, with the header that the validation read; the lock is given back, the heaps stay
// whole, and the next load of a good store is right.
#include "policy/PolicyFuncs.h"
#include "policy/PolicyLock.h"
#include "store/SecureStoreWriter.h"
#include "support/ImportHook.h"
#include "support/MutexProbe.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "common/Handles.h"

#include "SharedValues.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

typedef std::vector<std::wstring> Items;

enum {
    OPEN_TO_VALIDATE = 1,
    OPEN_FOR_THE_SIZE = 2,
    OPEN_TO_READ = 3,
};

// The change to make, and the open it comes before.
struct SSwap {
    std::wstring path;
    int nBeforeOpen = 0;
    std::function<void()> fnChange;
    int nOpens = 0;
    bool bChanging = false;
} g_stSwap;

CImportHook* g_pCreateFileHook = NULL;

HANDLE WINAPI CountingCreateFileW(LPCWSTR pszName, DWORD dwAccess, DWORD dwShare, LPSECURITY_ATTRIBUTES pSecurity,
                                  DWORD dwDisposition, DWORD dwFlags, HANDLE hTemplate)
{
    if (!g_stSwap.bChanging && pszName != NULL && lstrcmpiW(pszName, g_stSwap.path.c_str()) == 0 &&
        ++g_stSwap.nOpens == g_stSwap.nBeforeOpen) {
        g_stSwap.bChanging = true;  // the change's own opens do not count
        g_stSwap.fnChange();
        g_stSwap.bChanging = false;
    }
    typedef HANDLE(WINAPI * PFN_CREATE)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    return g_pCreateFileHook->Original<PFN_CREATE>()(pszName, dwAccess, dwShare, pSecurity, dwDisposition, dwFlags,
                                                     hTemplate);
}

std::string StoreOf(const std::wstring& text)
{
    return StoreImage(Utf16Bytes(text + L'\0'), ZED_ADE_STORE_KEY, SSW_MARK | SSW_ENCRYPT);
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The store as validated: three extensions, then a long other entry that a cut can fall into.
const std::wstring OLD_TEXT = L".aaa; .bbb;.ccc;" + std::wstring(200, L'z');
const Items OLD_EXTENSIONS = {L".aaa", L".bbb", L".ccc"};
// What the other process writes instead: a smaller store and one larger than the old file.
const std::wstring SMALL_TEXT = L".new;report";
const std::wstring LARGE_TEXT = L".x1;.x2;.x3;" + std::wstring(2000, L'y');
const Items LARGE_EXTENSIONS = {L".x1", L".x2", L".x3"};

class PolicyCacheSwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        wchar_t szLock[OBJECT_NAME_CCH];
        ASSERT_TRUE(GetPolicyLockName(szLock));
        m_lockName = szLock;
        m_hLock.Reset(CreateMutexW(NULL, FALSE, szLock));
        ASSERT_TRUE(m_hLock.Holds());
        m_path = ScratchDir(L"policy_cache_swap") + L"\\cachePolADE.dat";
        m_old = StoreOf(OLD_TEXT);
        ASSERT_FALSE(m_old.empty());
    }
    void TearDown() override { ResetDeRuz(); }

    // Loads the old store while the change is made before the given open. Checks what every
    // case must hold, and that a good store loads right afterwards.
    BOOL LoadWithSwap(int nBeforeOpen, const std::function<void()>& fnChange, int nOpensExpected)
    {
        WriteBytes(m_path, m_old);
        g_stSwap.path = m_path;
        g_stSwap.nBeforeOpen = nBeforeOpen;
        g_stSwap.fnChange = fnChange;
        g_stSwap.nOpens = 0;
        BOOL bLoaded;
        {
            CImportHook clsHook("CreateFileW", reinterpret_cast<void*>(CountingCreateFileW));
            EXPECT_TRUE(clsHook.Installed());
            g_pCreateFileHook = &clsHook;
            bLoaded = m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0);
            g_pCreateFileHook = NULL;
        }
        EXPECT_EQ(nOpensExpected, g_stSwap.nOpens) << "the load opened the store another number of times";
        if (!bLoaded) {
            EXPECT_EQ(0u, m_clsPolicy.GetAdeExtList().GetCount());
            EXPECT_EQ(0u, m_clsPolicy.GetAdeEtcList().GetCount());
        }
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ProbeMutexFromOtherThread(m_lockName.c_str()))
            << "the lock was not given back";
        EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, NULL));
        return bLoaded;
    }

    void ExpectTheNextLoadRight()
    {
        WriteBytes(m_path, StoreOf(SMALL_TEXT));
        EXPECT_TRUE(m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0));
        EXPECT_EQ(Items({L".new"}), ListItems(m_clsPolicy.GetAdeExtList()));
        EXPECT_EQ(Items({L"report"}), ListItems(m_clsPolicy.GetAdeEtcList()));
    }

    void CutTo(size_t cb) { WriteBytes(m_path, m_old.substr(0, cb)); }

    std::wstring m_lockName;
    CHandle m_hLock;
    std::wstring m_path;
    std::string m_old;
    CPolicyFuncsEx m_clsPolicy;  // one object for every load, as the process has one
};

TEST_F(PolicyCacheSwapTest, DeletedAfterTheValidation)
{
    // Before the size is taken: the open fails; before the block is read: the read's open
    // fails, and its deletion finds nothing to delete.
    for (int nBefore : {OPEN_FOR_THE_SIZE, OPEN_TO_READ}) {
        EXPECT_FALSE(LoadWithSwap(
            nBefore, [&] { DeleteFileW(m_path.c_str()); }, nBefore))
            << nBefore;
        EXPECT_FALSE(Exists(m_path));
    }
    ExpectTheNextLoadRight();
    EXPECT_TRUE(ReadLog().empty());
}

TEST_F(PolicyCacheSwapTest, CutShortAfterTheValidation)
{
    // Empty: no size, so no read.
    EXPECT_FALSE(LoadWithSwap(
        OPEN_FOR_THE_SIZE, [&] { CutTo(0); }, OPEN_FOR_THE_SIZE));
    EXPECT_TRUE(Exists(m_path));
    // Within the header, or before the block's length ends: the length cannot be read whole.
    for (size_t cb : {size_t(0), size_t(40), size_t(SS_OFS_BLOCK + 2)}) {
        EXPECT_FALSE(LoadWithSwap(
            OPEN_TO_READ, [&] { CutTo(cb); }, OPEN_TO_READ))
            << cb;
        EXPECT_TRUE(Exists(m_path)) << cb << ": a short length does not delete the store";
    }
    for (size_t cb : {size_t(40), size_t(SS_OFS_BLOCK + 2)}) {
        EXPECT_FALSE(LoadWithSwap(
            OPEN_FOR_THE_SIZE, [&] { CutTo(cb); }, OPEN_TO_READ))
            << cb;
    }
    // The length and no content: an encrypted block read short delivers what was there,
    // which is nothing, and the load succeeds with empty lists.
    for (int nBefore : {OPEN_FOR_THE_SIZE, OPEN_TO_READ}) {
        EXPECT_TRUE(LoadWithSwap(
            nBefore, [&] { CutTo(SS_OFS_CONTENT); }, OPEN_TO_READ))
            << nBefore;
        EXPECT_EQ(0u, m_clsPolicy.GetAdeExtList().GetCount()) << nBefore;
        EXPECT_EQ(0u, m_clsPolicy.GetAdeEtcList().GetCount()) << nBefore;
    }
    // Inside the long last entry: the entries before the cut are all there.
    for (int nBefore : {OPEN_FOR_THE_SIZE, OPEN_TO_READ}) {
        EXPECT_TRUE(LoadWithSwap(
            nBefore, [&] { CutTo(SS_OFS_CONTENT + 403); }, OPEN_TO_READ))
            << nBefore;
        Items extensions = ListItems(m_clsPolicy.GetAdeExtList());
        ASSERT_GE(extensions.size(), OLD_EXTENSIONS.size()) << nBefore;
        EXPECT_EQ(OLD_EXTENSIONS, Items(extensions.begin(), extensions.begin() + OLD_EXTENSIONS.size())) << nBefore;
    }
    ExpectTheNextLoadRight();
    EXPECT_TRUE(ReadLog().empty());
}

TEST_F(PolicyCacheSwapTest, ReplacedByAnotherStoreAfterTheValidation)
{
    // The other store's block lies where the validated header says, so it is read.
    for (int nBefore : {OPEN_FOR_THE_SIZE, OPEN_TO_READ}) {
        EXPECT_TRUE(LoadWithSwap(
            nBefore, [&] { WriteBytes(m_path, StoreOf(SMALL_TEXT)); }, OPEN_TO_READ))
            << nBefore;
        EXPECT_EQ(Items({L".new"}), ListItems(m_clsPolicy.GetAdeExtList())) << nBefore;
        EXPECT_EQ(Items({L"report"}), ListItems(m_clsPolicy.GetAdeEtcList())) << nBefore;
    }
    // A larger one whose size was taken: read whole.
    EXPECT_TRUE(LoadWithSwap(
        OPEN_FOR_THE_SIZE, [&] { WriteBytes(m_path, StoreOf(LARGE_TEXT)); }, OPEN_TO_READ));
    EXPECT_EQ(LARGE_EXTENSIONS, ListItems(m_clsPolicy.GetAdeExtList()));
    EXPECT_EQ(Items({std::wstring(POLICY_ENTRY_MAX_CCH, L'y')}), ListItems(m_clsPolicy.GetAdeEtcList()));
    // A larger one after the old size was taken: the block is cut to what that size holds,
    // which is the extensions and the start of the long entry.
    EXPECT_TRUE(LoadWithSwap(
        OPEN_TO_READ, [&] { WriteBytes(m_path, StoreOf(LARGE_TEXT)); }, OPEN_TO_READ));
    EXPECT_EQ(LARGE_EXTENSIONS, ListItems(m_clsPolicy.GetAdeExtList()));
    Items others = ListItems(m_clsPolicy.GetAdeEtcList());
    ASSERT_EQ(1u, others.size());
    EXPECT_EQ(std::wstring(others[0].size(), L'y'), others[0]);
    ExpectTheNextLoadRight();
    EXPECT_TRUE(ReadLog().empty());
}

TEST_F(PolicyCacheSwapTest, ReplacedByBytesWithAnImpossibleBlockLength)
{
    // A length with its top bit set is no length of the format: refused, nothing deleted.
    std::string topBit = m_old;
    SetField(&topBit, SS_OFS_BLOCK, 0x80000008);
    EXPECT_FALSE(LoadWithSwap(
        OPEN_TO_READ, [&] { WriteBytes(m_path, topBit); }, OPEN_TO_READ));
    EXPECT_TRUE(Exists(m_path));
    EXPECT_TRUE(ReadLog().empty());

    // Nearly 2 GiB claimed: only what the file holds behind the length is allocated and
    // read, as for any block cut short, so the load goes through with no failure record.
    std::string huge = m_old;
    const DWORD HUGE_LENGTH = 0x7FFFFFF8;
    SetField(&huge, SS_OFS_BLOCK, HUGE_LENGTH);
    EXPECT_TRUE(LoadWithSwap(
        OPEN_TO_READ, [&] { WriteBytes(m_path, huge); }, OPEN_TO_READ));
    EXPECT_TRUE(Exists(m_path));
    EXPECT_TRUE(ReadLog().empty());
    ExpectTheNextLoadRight();
}

}  // namespace
