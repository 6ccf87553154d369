// Runs zmrIFF05 through the DLL in a fresh process, where the ADE refresh has not run yet.
//   adeprobe STEP...
// with the steps, in order:
//   call SRC DST    zmrIFF05; prints "iff05 <result> <status>" (SRC or DST "<null>": a null path)
//   policy TEXT     writes TEXT as the agent's store and as today's cache, for calls to come
//   companion       prints "zmrpe <handle>", the companion library's module handle in decimal, 0 when not loaded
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
#include "support/FakeCompanion.h"
#include "support/ImportHook.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <locale.h>
#include <stdio.h>

#include <memory>
#include <string>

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
        new zedtest::CImportHook("FreeLibrary", reinterpret_cast<void*>(&RecordingFreeLibrary), hDll);
    zedtest::CImportHook* pHeapFree =
        new zedtest::CImportHook("HeapFree", reinterpret_cast<void*>(&RecordingHeapFree), hDll);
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
        } else if (step == L"unload") {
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
    return 0;
}
