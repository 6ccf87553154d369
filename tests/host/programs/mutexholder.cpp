// Takes a named mutex from a process of its own and holds it, as a hung host or another
// user's process would.
//   mutexholder NAME HOLD_MS
// Exits with 1 when the mutex cannot be opened or taken within 30 s; otherwise holds it for
// HOLD_MS, gives it back and exits with 0.
#include "common/Handles.h"

#include <stdlib.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) return 2;
    CHandle hMutex(OpenMutexW(SYNCHRONIZE, FALSE, argv[1]));
    if (!hMutex.Holds()) return 1;
    DWORD dwWait = WaitForSingleObject(hMutex.Get(), 30000);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return 1;
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    ReleaseMutex(hMutex.Get());
    return 0;
}
