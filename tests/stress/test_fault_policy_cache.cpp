// The policy store changed by another process at every point of a load, made deterministic
// with the core linked in: the program's imports of the system routines that a load calls
// count its calls, and the change is made just before one of them, for every position in
// turn. The store is opened once, without write sharing: a change made before that open is
// what the load reads, one made after it changes nothing that was checked or parsed (a write
// is refused, a delete or a rename over the file leaves the open file's bytes). So the list
// is that of the file as it was at the open, or none; the lock is given back, the heaps stay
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
#include <memory>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

typedef std::vector<std::wstring> Items;

// The change to make, and the counted call it comes before.
struct SSwap {
    std::wstring path;
    bool bCounting = false;
    bool bChanging = false;
    int nBeforeCall = 0;
    int nCalls = 0;
    int nOpens = 0;         // opens of the store by the load
    bool bOpened = false;   // the load opened the store (and may have closed it since)
    HANDLE hStore = NULL;   // its handle while the load holds it
    bool bChanged = false;  // the change was made
    bool bOpenedAtChange = false;
    bool bHeldAtChange = false;
    bool bChangeTookEffect = false;
    std::function<bool()> fnChange;  // true when the file system took the change
    std::vector<std::string> calls;  // the routines of the load, in order
} g_stSwap;

enum {
    H_CREATE,
    H_SIZE,
    H_READ,
    H_CLOSE,
    H_OPEN_MUTEX,
    H_WAIT,
    H_RELEASE,
    H_GET_ATTRIBUTES,
    H_SET_ATTRIBUTES,
    H_DELETE,
    H_TO_WIDE,
    H_COUNT
};
std::vector<std::unique_ptr<CImportHook>> g_hooks;

template <typename PFN>
PFN Original(int nHook)
{
    return g_hooks[nHook]->Original<PFN>();
}

// Before each counted call: the change, when its turn has come.
void Before(const char* pszRoutine)
{
    if (!g_stSwap.bCounting || g_stSwap.bChanging) return;
    g_stSwap.calls.push_back(pszRoutine);
    if (++g_stSwap.nCalls != g_stSwap.nBeforeCall) return;
    g_stSwap.bChanging = true;  // the change's own calls do not count
    g_stSwap.bOpenedAtChange = g_stSwap.bOpened;
    g_stSwap.bHeldAtChange = g_stSwap.hStore != NULL;
    g_stSwap.bChangeTookEffect = g_stSwap.fnChange();
    g_stSwap.bChanged = true;
    g_stSwap.bChanging = false;
}

bool IsStore(LPCWSTR pszName)
{
    return pszName != NULL && lstrcmpiW(pszName, g_stSwap.path.c_str()) == 0;
}

HANDLE WINAPI HookCreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g)
{
    Before("CreateFileW");
    HANDLE h = Original<decltype(&CreateFileW)>(H_CREATE)(a, b, c, d, e, f, g);
    if (g_stSwap.bCounting && !g_stSwap.bChanging && IsStore(a)) {
        ++g_stSwap.nOpens;
        if (h != INVALID_HANDLE_VALUE) {
            g_stSwap.bOpened = true;
            g_stSwap.hStore = h;
        }
    }
    return h;
}
BOOL WINAPI HookGetFileSizeEx(HANDLE a, PLARGE_INTEGER b)
{
    Before("GetFileSizeEx");
    return Original<decltype(&GetFileSizeEx)>(H_SIZE)(a, b);
}
BOOL WINAPI HookReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e)
{
    Before("ReadFile");
    return Original<decltype(&ReadFile)>(H_READ)(a, b, c, d, e);
}
BOOL WINAPI HookCloseHandle(HANDLE a)
{
    Before("CloseHandle");
    if (g_stSwap.bCounting && !g_stSwap.bChanging && a == g_stSwap.hStore) g_stSwap.hStore = NULL;
    return Original<decltype(&CloseHandle)>(H_CLOSE)(a);
}
HANDLE WINAPI HookOpenMutexW(DWORD a, BOOL b, LPCWSTR c)
{
    Before("OpenMutexW");
    return Original<decltype(&OpenMutexW)>(H_OPEN_MUTEX)(a, b, c);
}
DWORD WINAPI HookWaitForSingleObject(HANDLE a, DWORD b)
{
    Before("WaitForSingleObject");
    return Original<decltype(&WaitForSingleObject)>(H_WAIT)(a, b);
}
BOOL WINAPI HookReleaseMutex(HANDLE a)
{
    Before("ReleaseMutex");
    return Original<decltype(&ReleaseMutex)>(H_RELEASE)(a);
}
DWORD WINAPI HookGetFileAttributesW(LPCWSTR a)
{
    Before("GetFileAttributesW");
    return Original<decltype(&GetFileAttributesW)>(H_GET_ATTRIBUTES)(a);
}
BOOL WINAPI HookSetFileAttributesW(LPCWSTR a, DWORD b)
{
    Before("SetFileAttributesW");
    return Original<decltype(&SetFileAttributesW)>(H_SET_ATTRIBUTES)(a, b);
}
BOOL WINAPI HookDeleteFileW(LPCWSTR a)
{
    Before("DeleteFileW");
    return Original<decltype(&DeleteFileW)>(H_DELETE)(a);
}
int WINAPI HookMultiByteToWideChar(UINT a, DWORD b, LPCCH c, int d, LPWSTR e, int f)
{
    Before("MultiByteToWideChar");
    return Original<decltype(&MultiByteToWideChar)>(H_TO_WIDE)(a, b, c, d, e, f);
}

bool InstallHooks()
{
    const struct {
        const char* pszName;
        void* pfnHook;
    } hooks[H_COUNT] = {
        {"CreateFileW", reinterpret_cast<void*>(HookCreateFileW)},
        {"GetFileSizeEx", reinterpret_cast<void*>(HookGetFileSizeEx)},
        {"ReadFile", reinterpret_cast<void*>(HookReadFile)},
        {"CloseHandle", reinterpret_cast<void*>(HookCloseHandle)},
        {"OpenMutexW", reinterpret_cast<void*>(HookOpenMutexW)},
        {"WaitForSingleObject", reinterpret_cast<void*>(HookWaitForSingleObject)},
        {"ReleaseMutex", reinterpret_cast<void*>(HookReleaseMutex)},
        {"GetFileAttributesW", reinterpret_cast<void*>(HookGetFileAttributesW)},
        {"SetFileAttributesW", reinterpret_cast<void*>(HookSetFileAttributesW)},
        {"DeleteFileW", reinterpret_cast<void*>(HookDeleteFileW)},
        {"MultiByteToWideChar", reinterpret_cast<void*>(HookMultiByteToWideChar)},
    };
    g_hooks.clear();
    bool bAll = true;
    for (const auto& hook : hooks) {
        g_hooks.emplace_back(new CImportHook(hook.pszName, hook.pfnHook));
        bAll = bAll && g_hooks.back()->Installed();
    }
    return bAll;
}

std::string StoreOf(const std::wstring& text)
{
    return StoreImage(Utf16Bytes(text + L'\0'), ZED_ADE_STORE_KEY, SSW_MARK | SSW_ENCRYPT);
}

// Writes the file in place, as a writer that does not rename does; false when it is refused.
bool WriteInPlace(const std::wstring& path, const std::string& bytes)
{
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds()) return false;
    DWORD cb = 0;
    return WriteFile(hFile.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &cb, NULL) &&
           SetEndOfFile(hFile.Get()) && cb == bytes.size();
}

// Writes a new file beside it and renames it over the store, as the agent does.
bool RenameOver(const std::wstring& path, const std::string& bytes)
{
    const std::wstring temp = path + L".new";
    WriteBytes(temp, bytes);
    return MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// The store as validated: three extensions, then a long other entry that a cut can fall into.
const std::wstring OLD_TEXT = L".aaa; .bbb;.ccc;" + std::wstring(200, L'z');
const Items OLD_EXTENSIONS = {L".aaa", L".bbb", L".ccc"};
// What the other process writes instead: a smaller store and one larger than the old file.
const std::wstring SMALL_TEXT = L".new;report";
const std::wstring LARGE_TEXT = L".x1;.x2;.x3;" + std::wstring(2000, L'y');

struct SLoaded {
    BOOL bLoaded = FALSE;
    Items extensions, others;
};

class PolicyStoreSwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        wchar_t szLock[OBJECT_NAME_CCH];
        ASSERT_TRUE(GetPolicyLockName(szLock));
        m_lockName = szLock;
        m_hLock.Reset(CreateMutexW(NULL, FALSE, szLock));
        ASSERT_TRUE(m_hLock.Holds());
        m_dir = ScratchDir(L"policy_store_swap");
        m_path = m_dir + L"\\cachePolADE.dat";
        m_old = StoreOf(OLD_TEXT);
        ASSERT_FALSE(m_old.empty());
    }
    void TearDown() override
    {
        g_hooks.clear();
        ResetDeRuz();
    }

    // What a load gives for the bytes, loaded from a file of their own without any change;
    // null bytes: no file.
    SLoaded LoadOf(const std::string* pBytes)
    {
        const std::wstring path = m_dir + L"\\reference.dat";
        DeleteFileW(path.c_str());
        if (pBytes != NULL) WriteBytes(path, *pBytes);
        CPolicyFuncsEx clsPolicy;
        SLoaded st;
        st.bLoaded = clsPolicy.LoadADEPolicy(path.c_str(), 0);
        st.extensions = ListItems(clsPolicy.GetAdeExtList());
        st.others = ListItems(clsPolicy.GetAdeEtcList());
        return st;
    }

    // Loads the old store with the change made before the given counted call (0: none).
    SLoaded LoadWithChange(int nBeforeCall, const std::function<bool()>& fnChange)
    {
        SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteBytes(m_path, m_old);
        g_stSwap = SSwap();
        g_stSwap.path = m_path;
        g_stSwap.nBeforeCall = nBeforeCall;
        g_stSwap.fnChange = fnChange;
        SLoaded st;
        g_stSwap.bCounting = true;
        st.bLoaded = m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0);
        g_stSwap.bCounting = false;
        st.extensions = ListItems(m_clsPolicy.GetAdeExtList());
        st.others = ListItems(m_clsPolicy.GetAdeEtcList());
        EXPECT_EQ(1, g_stSwap.nOpens) << "the load opens the store once";
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ProbeMutexFromOtherThread(m_lockName.c_str()))
            << "the lock was not given back";
        EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, NULL));
        return st;
    }

    void ExpectTheNextLoadRight()
    {
        WriteBytes(m_path, StoreOf(SMALL_TEXT));
        EXPECT_TRUE(m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0));
        EXPECT_EQ(Items({L".new"}), ListItems(m_clsPolicy.GetAdeExtList()));
        EXPECT_EQ(Items({L"report"}), ListItems(m_clsPolicy.GetAdeEtcList()));
    }

    std::wstring m_lockName;
    CHandle m_hLock;
    std::wstring m_dir, m_path;
    std::string m_old;
    CPolicyFuncsEx m_clsPolicy;  // one object for every load, as the process has one
};

TEST_F(PolicyStoreSwapTest, ChangeBeforeAnyCallOfTheLoadGivesTheListOfTheFileAsOpened)
{
    ASSERT_TRUE(InstallHooks());
    // The calls of an undisturbed load: the positions to change the file at.
    SLoaded stUndisturbed = LoadWithChange(0, [] { return true; });
    ASSERT_TRUE(stUndisturbed.bLoaded);
    EXPECT_EQ(OLD_EXTENSIONS, stUndisturbed.extensions);
    const std::vector<std::string> calls = g_stSwap.calls;
    const int nCalls = g_stSwap.nCalls;
    ASSERT_GE(nCalls, 4) << "the lock, the open, the read and the close at least";

    std::string topBit = m_old;
    SetField(&topBit, SS_OFS_BLOCK, 0x80000008);
    FixDigest(&topBit);
    const std::string small = StoreOf(SMALL_TEXT), large = StoreOf(LARGE_TEXT);
    const std::string cut40 = m_old.substr(0, 40), cutInBlock = m_old.substr(0, SS_OFS_CONTENT + 403);
    const SLoaded stOld = LoadOf(&m_old);
    const struct {
        const char* pszLabel;
        const std::string* pNew;  // what the file holds after the change; null: no file
        bool bInPlace;            // written into the open file, which a reader's handle refuses
        bool bRename;
    } changes[] = {
        {"deleted", NULL, false, false},
        {"renamed over by a smaller store", &small, false, true},
        {"renamed over by a larger store", &large, false, true},
        {"rewritten in place by a smaller store", &small, true, false},
        {"rewritten in place by a larger store", &large, true, false},
        {"cut in the header", &cut40, true, false},
        {"cut in the block", &cutInBlock, true, false},
        {"rewritten with an impossible block length", &topBit, true, false},
    };
    for (const auto& c : changes) {
        const SLoaded stNew = LoadOf(c.pNew);
        for (int nBefore = 1; nBefore <= nCalls; ++nBefore) {
            const std::string label =
                std::string(c.pszLabel) + " before call " + std::to_string(nBefore) + " (" + calls[nBefore - 1] + ")";
            SLoaded st = LoadWithChange(nBefore, [&] {
                if (c.pNew == NULL) return DeleteFileW(m_path.c_str()) != FALSE;
                if (c.bRename) return RenameOver(m_path, *c.pNew);
                return WriteInPlace(m_path, *c.pNew);
            });
            ASSERT_TRUE(g_stSwap.bChanged) << label;
            // While the load holds the file no one writes it. A rename over it may be refused
            // while it is open (NTFS without POSIX semantics, and Wine, refuse one): either
            // way the load keeps the bytes it opened.
            if (g_stSwap.bHeldAtChange && c.bInPlace) {
                EXPECT_FALSE(g_stSwap.bChangeTookEffect) << label << ": written while held";
            } else if (!g_stSwap.bHeldAtChange) {
                EXPECT_TRUE(g_stSwap.bChangeTookEffect) << label;
            }
            const SLoaded& stExpected = g_stSwap.bOpenedAtChange ? stOld : stNew;
            EXPECT_EQ(stExpected.bLoaded, st.bLoaded) << label;
            EXPECT_EQ(stExpected.extensions, st.extensions) << label;
            EXPECT_EQ(stExpected.others, st.others) << label;
        }
    }
    g_hooks.clear();
    ExpectTheNextLoadRight();
    EXPECT_TRUE(ReadLog().empty());
}

TEST_F(PolicyStoreSwapTest, StoreRenamedOverWhileTheLoadHoldsItGivesTheCheckedList)
{
    ASSERT_TRUE(InstallHooks());
    // Right after the open, the agent renames a new store over the file: the load keeps the
    // bytes it opened, whether the system lets the rename through or refuses it (then the
    // agent tries again), and the next load reads the new store.
    const std::string small = StoreOf(SMALL_TEXT);
    LoadWithChange(0, [] { return true; });
    int nAfterOpen = 0;
    for (size_t i = 0; i < g_stSwap.calls.size(); ++i)
        if (g_stSwap.calls[i] == "CreateFileW") nAfterOpen = static_cast<int>(i) + 2;
    ASSERT_GT(nAfterOpen, 0);
    SLoaded st = LoadWithChange(nAfterOpen, [&] { return RenameOver(m_path, small); });
    ASSERT_TRUE(g_stSwap.bHeldAtChange);
    EXPECT_TRUE(st.bLoaded);
    EXPECT_EQ(OLD_EXTENSIONS, st.extensions);
    if (!g_stSwap.bChangeTookEffect) ASSERT_TRUE(RenameOver(m_path, small)) << "refused only while the load held it";
    EXPECT_EQ(small, ReadBytes(m_path));
    g_hooks.clear();
    EXPECT_TRUE(m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0));
    EXPECT_EQ(Items({L".new"}), ListItems(m_clsPolicy.GetAdeExtList()));
}

}  // namespace
