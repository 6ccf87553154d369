/*
 * Adds up the busy blocks of up to 64 heaps, each walked under its lock so that other threads
 * cannot change it meanwhile.
 */
#include "support/HeapUsage.h"

namespace zedtest {

SIZE_T HeapBytesInUse()
{
    HANDLE ahHeaps[64];
    DWORD cHeaps = GetProcessHeaps(64, ahHeaps);
    SIZE_T cb = 0;
    // The count returned can exceed the array, hence the second bound.
    for (DWORD i = 0; i < cHeaps && i < 64; ++i) {
        if (!HeapLock(ahHeaps[i])) continue;
        PROCESS_HEAP_ENTRY stEntry = {};
        while (HeapWalk(ahHeaps[i], &stEntry))
            if (stEntry.wFlags & PROCESS_HEAP_ENTRY_BUSY) cb += stEntry.cbData;
        HeapUnlock(ahHeaps[i]);
    }
    return cb;
}

}  // namespace zedtest
