// Runs zmrIFF05 through the DLL in a fresh process, where the ADE refresh has not run yet.
//   adeprobe STEP...
// with the steps, in order:
//   call SRC DST    zmrIFF05; prints "iff05 <result> <status>" (SRC or DST "<null>": a null path)
//   policy TEXT     writes TEXT as the agent's store and as today's cache, for calls to come
//   companion       prints "zmrpe <handle>", the companion library's module handle in decimal, 0 when not loaded
//   unload          unloads the DLL
//   crtlocale       prints "crt <name>", the C runtime's locale of this process
//   setcrt NAME     sets the C runtime's locale of this process, as a host may; prints "crt <name>"
//   userlocale      prints "user <name>", the user's default locale
// Exits with 0 after the last step, 2 on a wrong step, 3 when the DLL does not load.
#include "agent/AgentContract.h"
#include "support/StoreFixture.h"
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
        } else {
            return 2;
        }
    }
    return 0;
}
