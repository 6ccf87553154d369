// Runs zmrIFF05 through the DLL in a fresh process, where the ADE refresh has not run yet.
//   adeprobe STEP...
// with the steps, in order:
//   call SRC DST    zmrIFF05; prints "iff05 <result> <status>" (SRC or DST "<null>": a null path)
//   policy TEXT     writes TEXT as the agent's store and as today's cache, for calls to come
//   companion       prints "zmrpe <handle>", the companion library's module handle in decimal, 0 when not loaded
//   watch           from now on, every call of the DLL that names the policy store or its cache
//                   (CreateFileW, CopyFileW, GetFileAttributesW, SetFileAttributesW, DeleteFileW:
//                   all that it imports of the kind) adds "touch <routine> <file name>" to the
//                   fake companion's record
//   deny            from now on, the DLL's opens and copies of the policy store fail with
//                   ERROR_ACCESS_DENIED, as for a user whom its access list does not let read it
//                   (after watch, the watch still records them)
//   diecopying      the DLL's next copy onto the cache writes half of the store and the process
//                   ends there with exit code 9, as a host killed in the middle of that copy
//   unload          unloads the DLL
//   hooks           from now on until the process ends, the DLL's FreeLibrary and HeapFree
//                   append "FreeLibrary <module file name>" and "HeapFree" to the file that
//                   ZED_FAKE_ZMRPE_EVENTS names, among the fake companion's own records
//   mark TEXT       appends TEXT to that file
//   exit            ends the process with exit code 0 while the DLL is loaded, as a host may
//   crtlocale       prints "crt <name>", the C runtime's locale of this process
//   setcrt NAME     sets the C runtime's locale of this process, as a host may; prints "crt <name>"
//   userlocale      prints "user <name>", the user's default locale
// Exits with 0 after the last step, 2 on a wrong step, 3 when the DLL does not load.
#include "agent/AgentContract.h"
#include "FakeZmrpe.h"
#include "support/FakeCompanion.h"
#include "support/ImportHook.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t* PathArg(const wchar_t* pszArg)
{
    return wcscmp(pszArg, L"<null>") == 0 ? NULL : pszArg;
}

bool WriteStoreAndCache(const wchar_t* pszText)
{
    return zedtest::WriteAdeStore(zedtest::AdeMasterPath(), pszText) &&
           zedtest::WriteAdeStore(zedtest::AdeCachePath(), pszText);
}

// The DLL's imports that watch replaces, in this order.
enum { W_CREATE, W_COPY, W_GET, W_SET, W_DELETE, W_COUNT };
std::vector<std::unique_ptr<zedtest::CImportHook>> g_watchHooks;

// The policy file that a path names, or null.
const char* PolicyFileOf(const wchar_t* pszPath)
{
    if (pszPath == NULL) return NULL;
    const wchar_t* pszName = wcsrchr(pszPath, L'\\');
    pszName = pszName != NULL ? pszName + 1 : pszPath;
    if (_wcsicmp(pszName, L"polADE.dat") == 0) return "polADE.dat";
    if (_wcsicmp(pszName, L"cachePolADE.dat") == 0) return "cachePolADE.dat";
    return NULL;
}

// Adds "touch ROUTINE FILE" to the fake companion's record, through this program's own imports.
void RecordTouch(const char* pszRoutine, const wchar_t* pszPath)
{
    const char* pszFile = PolicyFileOf(pszPath);
    if (pszFile == NULL) return;
    std::string line = std::string("touch ") + pszRoutine + " " + pszFile;
    zedtest::AppendCompanionEvent(line.c_str(), FAKE_ZMRPE_CALLS_VARIABLE);
}

template <typename PFN>
PFN Original(int nHook)
{
    return g_watchHooks[nHook]->Original<PFN>();
}

HANDLE WINAPI WatchCreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g)
{
    RecordTouch("CreateFileW", a);
    return Original<decltype(&CreateFileW)>(W_CREATE)(a, b, c, d, e, f, g);
}
BOOL WINAPI WatchCopyFileW(LPCWSTR a, LPCWSTR b, BOOL c)
{
    RecordTouch("CopyFileW", a);
    RecordTouch("CopyFileW", b);
    return Original<decltype(&CopyFileW)>(W_COPY)(a, b, c);
}
DWORD WINAPI WatchGetFileAttributesW(LPCWSTR a)
{
    RecordTouch("GetFileAttributesW", a);
    return Original<decltype(&GetFileAttributesW)>(W_GET)(a);
}
BOOL WINAPI WatchSetFileAttributesW(LPCWSTR a, DWORD b)
{
    RecordTouch("SetFileAttributesW", a);
    return Original<decltype(&SetFileAttributesW)>(W_SET)(a, b);
}
BOOL WINAPI WatchDeleteFileW(LPCWSTR a)
{
    RecordTouch("DeleteFileW", a);
    return Original<decltype(&DeleteFileW)>(W_DELETE)(a);
}

std::unique_ptr<zedtest::CImportHook> g_pDieHook;
std::vector<std::unique_ptr<zedtest::CImportHook>> g_denyHooks;  // CreateFileW, CopyFileW

bool IsPolicyStore(const wchar_t* pszPath)
{
    const char* pszFile = PolicyFileOf(pszPath);
    return pszFile != NULL && strcmp(pszFile, "polADE.dat") == 0;
}

HANDLE WINAPI DenyCreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g)
{
    if (IsPolicyStore(a)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return g_denyHooks[0]->Original<decltype(&CreateFileW)>()(a, b, c, d, e, f, g);
}
BOOL WINAPI DenyCopyFileW(LPCWSTR a, LPCWSTR b, BOOL c)
{
    if (IsPolicyStore(a)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return g_denyHooks[1]->Original<decltype(&CopyFileW)>()(a, b, c);
}

bool Deny()
{
    HMODULE hDll = GetModuleHandleW(ZED_DLL_FILE_NAME);
    g_denyHooks.emplace_back(new zedtest::CImportHook(hDll, "CreateFileW", reinterpret_cast<void*>(DenyCreateFileW)));
    g_denyHooks.emplace_back(new zedtest::CImportHook(hDll, "CopyFileW", reinterpret_cast<void*>(DenyCopyFileW)));
    return g_denyHooks[0]->Installed() && g_denyHooks[1]->Installed();
}

// Each hook puts back what it found, so the last one made goes first.
void RemoveHooks()
{
    while (!g_denyHooks.empty()) g_denyHooks.pop_back();
    g_pDieHook.reset();
    while (!g_watchHooks.empty()) g_watchHooks.pop_back();
}

const UINT DIED_COPYING_EXIT_CODE = 9;

BOOL WINAPI DieCopyingFileW(LPCWSTR pszFrom, LPCWSTR pszTo, BOOL bFailIfExists)
{
    if (PolicyFileOf(pszTo) == NULL || strcmp(PolicyFileOf(pszTo), "cachePolADE.dat") != 0)
        return g_pDieHook->Original<decltype(&CopyFileW)>()(pszFrom, pszTo, bFailIfExists);
    std::string bytes = zedtest::ReadBytes(pszFrom);
    zedtest::WriteBytes(pszTo, bytes.substr(0, bytes.size() / 2));
    TerminateProcess(GetCurrentProcess(), DIED_COPYING_EXIT_CODE);
    return FALSE;
}

// False when the DLL imports one of them under no such name.
bool Watch()
{
    HMODULE hDll = GetModuleHandleW(ZED_DLL_FILE_NAME);
    const struct {
        const char* pszName;
        void* pfnHook;
    } hooks[W_COUNT] = {
        {"CreateFileW", reinterpret_cast<void*>(WatchCreateFileW)},
        {"CopyFileW", reinterpret_cast<void*>(WatchCopyFileW)},
        {"GetFileAttributesW", reinterpret_cast<void*>(WatchGetFileAttributesW)},
        {"SetFileAttributesW", reinterpret_cast<void*>(WatchSetFileAttributesW)},
        {"DeleteFileW", reinterpret_cast<void*>(WatchDeleteFileW)},
    };
    g_watchHooks.clear();
    bool bAll = true;
    for (const auto& hook : hooks) {
        g_watchHooks.emplace_back(new zedtest::CImportHook(hDll, hook.pszName, hook.pfnHook));
        bAll = bAll && g_watchHooks.back()->Installed();
    }
    return bAll;
}

typedef BOOL(WINAPI* PFN_FREE_LIBRARY)(HMODULE);
typedef BOOL(WINAPI* PFN_HEAP_FREE)(HANDLE, DWORD, LPVOID);
PFN_FREE_LIBRARY g_pfnFreeLibrary = NULL;
PFN_HEAP_FREE g_pfnHeapFree = NULL;

BOOL WINAPI RecordingFreeLibrary(HMODULE hModule)
{
    wchar_t szPath[MAX_PATH] = {};
    GetModuleFileNameW(hModule, szPath, MAX_PATH);
    const wchar_t* pszName = wcsrchr(szPath, L'\\');
    std::string line = "FreeLibrary " + zedtest::Narrow(pszName != NULL ? pszName + 1 : szPath);
    zedtest::AppendCompanionEvent(line.c_str());
    return g_pfnFreeLibrary(hModule);
}

BOOL WINAPI RecordingHeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID pBlock)
{
    zedtest::AppendCompanionEvent("HeapFree");
    return g_pfnHeapFree(hHeap, dwFlags, pBlock);
}

// The hooks stay for good: what the DLL does while the process ends is what they show.
bool HookDllFrees()
{
    HMODULE hDll = GetModuleHandleW(ZED_DLL_FILE_NAME);
    zedtest::CImportHook* pFreeLibrary =
        new zedtest::CImportHook(hDll, "FreeLibrary", reinterpret_cast<void*>(&RecordingFreeLibrary));
    zedtest::CImportHook* pHeapFree =
        new zedtest::CImportHook(hDll, "HeapFree", reinterpret_cast<void*>(&RecordingHeapFree));
    g_pfnFreeLibrary = pFreeLibrary->Original<PFN_FREE_LIBRARY>();
    g_pfnHeapFree = pHeapFree->Original<PFN_HEAP_FREE>();
    return hDll != NULL && pFreeLibrary->Installed() && pHeapFree->Installed();
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::unique_ptr<zedtest::ZedDll> pDll(new zedtest::ZedDll);
    if (!pDll->Load()) return 3;
    for (int i = 1; i < argc; ++i) {
        std::wstring step = argv[i];
        if (step == L"call" && i + 2 < argc && pDll) {
            DWORD dwStatus = 0xDEADBEEF;
            int nResult = pDll->pfnIFF05(PathArg(argv[i + 1]), PathArg(argv[i + 2]), &dwStatus);
            printf("iff05 %d %lu\n", nResult, dwStatus);
            i += 2;
        } else if (step == L"policy" && i + 1 < argc) {
            if (!WriteStoreAndCache(argv[++i])) return 2;
        } else if (step == L"companion") {
            HMODULE hCompanion = GetModuleHandleW(AGENT_COMPANION_DLL);
            printf("zmrpe %s\n", std::to_string(reinterpret_cast<ULONG_PTR>(hCompanion)).c_str());
        } else if (step == L"crtlocale") {
            const wchar_t* pszLocale = _wsetlocale(LC_ALL, NULL);
            printf("crt %ls\n", pszLocale != NULL ? pszLocale : L"<null>");
        } else if (step == L"setcrt" && i + 1 < argc) {
            const wchar_t* pszLocale = _wsetlocale(LC_ALL, argv[++i]);
            printf("crt %ls\n", pszLocale != NULL ? pszLocale : L"<null>");
        } else if (step == L"userlocale") {
            wchar_t szName[LOCALE_NAME_MAX_LENGTH] = {};
            GetUserDefaultLocaleName(szName, LOCALE_NAME_MAX_LENGTH);
            printf("user %ls\n", szName);
        } else if (step == L"watch") {
            if (!Watch()) return 2;
        } else if (step == L"diecopying") {
            g_pDieHook.reset(new zedtest::CImportHook(GetModuleHandleW(ZED_DLL_FILE_NAME), "CopyFileW",
                                                      reinterpret_cast<void*>(DieCopyingFileW)));
            if (!g_pDieHook->Installed()) return 2;
        } else if (step == L"deny") {
            if (!Deny()) return 2;
        } else if (step == L"unload") {
            RemoveHooks();  // the slots lie in the DLL
            pDll.reset();
        } else if (step == L"exit") {
            fflush(stdout);
            ExitProcess(0);
        } else if (step == L"hooks") {
            if (!HookDllFrees()) return 2;
        } else if (step == L"mark" && i + 1 < argc) {
            zedtest::AppendCompanionEvent(zedtest::Narrow(argv[++i]).c_str());
        } else {
            return 2;
        }
    }
    RemoveHooks();
    return 0;
}
