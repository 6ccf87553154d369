/* companion: the agent's companion library, ZMRPE.dll (32-bit) and ZMRPE64.dll (64-bit),
 * installed in the DE-RUZ folder. The library loads it in every host process on the first
 * policy access and calls nfpproc04 before each access to the policy files and nfpproc05
 * after it, inside the host's call lock: both return at once. The other entry points are
 * looked up and never called; their prototypes are the agent's choice.
 *
 * Build (the 32-bit one exports the undecorated names through companion.def):
 *   i686-w64-mingw32-gcc -shared -O2 samples/companion.c samples/companion.def -o ZMRPE.dll
 *   x86_64-w64-mingw32-gcc -shared -O2 samples/companion.c -o ZMRPE64.dll
 * (The Microsoft linker exports a plain name from a .def line "nfpproc04" alone.)
 */
#include <windows.h>

/* 64-bit: the names as they stand; 32-bit: companion.def gives the plain names, since a
 * stdcall symbol would be exported decorated (nfpproc04@4), which the library does not find. */
#if defined(_WIN64)
#define COMPANION_API __declspec(dllexport)
#else
#define COMPANION_API
#endif

/* How many policy accesses of this process are under way: 0 when the store may be
 * replaced as far as this host is concerned. An agent would tell its service here. */
static volatile LONG g_cAccesses;

COMPANION_API void WINAPI nfpproc04(DWORD dwTick)
{
    (void)dwTick; /* GetTickCount() just before the call */
    InterlockedIncrement(&g_cAccesses);
}

COMPANION_API void WINAPI nfpproc05(void)
{
    InterlockedDecrement(&g_cAccesses);
}

/* Never called by the library. */
COMPANION_API void WINAPI nfpproc01(void) {}
COMPANION_API void WINAPI nfpproc02(void) {}
COMPANION_API void WINAPI nfpproc03(void) {}
COMPANION_API void WINAPI nfpproc06(void) {}
COMPANION_API void WINAPI nfpproc07(void) {}
COMPANION_API void WINAPI nfpproc08(void) {}
COMPANION_API void WINAPI nfpproc09(void) {}
COMPANION_API void WINAPI nfpproc10(void) {}
COMPANION_API void WINAPI nfpproc11(void) {}
COMPANION_API void WINAPI nfpproc12(void) {}
COMPANION_API void WINAPI nfpproc13(void) {}
