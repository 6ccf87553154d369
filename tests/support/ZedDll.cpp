/*
 * Loads the DLL by its full path, binds its exports by name and frees it on destruction; the
 * pointers may be called only after Load has returned true.
 */
#include "support/ZedDll.h"

#include "support/TestEnv.h"

namespace zedtest {

namespace {

template <typename PFN>
PFN Bind(HMODULE hModule, const char* pszName)
{
    return reinterpret_cast<PFN>(reinterpret_cast<void*>(GetProcAddress(hModule, pszName)));
}

}  // namespace

bool ZedDll::Load()
{
    hModule = LoadLibraryW((BinDir() + L"\\ZEDED4ED32.dll").c_str());
    if (hModule == NULL) return false;
    pfnIFF01 = Bind<PFN_ZMRIFF01>(hModule, "zmrIFF01");
    pfnIFF02 = Bind<PFN_ZMRIFF02>(hModule, "zmrIFF02");
    pfnIFF03 = Bind<PFN_ZMRIFF03>(hModule, "zmrIFF03");
    pfnIFF04 = Bind<PFN_ZMRIFF04>(hModule, "zmrIFF04");
    pfnIFF05 = Bind<PFN_ZMRIFF05>(hModule, "zmrIFF05");
    // One missing export is enough for false; the module then stays loaded until the destructor.
    return pfnIFF01 && pfnIFF02 && pfnIFF03 && pfnIFF04 && pfnIFF05;
}

ZedDll::~ZedDll()
{
    if (hModule != NULL) FreeLibrary(hModule);
}

}  // namespace zedtest
