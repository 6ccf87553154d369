// A frame-based handler of someone else's, for the guard's tests: it lies between a fault
// and the guard that catches it, so it must see the exception first and then be unwound.
// Each width has its own form, as the guard has.
#pragma once

#include "common/SehGuard.h"

struct SWitnessCounts {
    int nSearches;
    int nUnwinds;
};

// Calls pfnRoutine(NULL) inside a frame whose handler counts into *pCounts the searches
// and the unwinds that pass it, and lets every exception go on.
void CallInsideWitness(SWitnessCounts* pCounts, PFN_GUARDED_ROUTINE pfnRoutine);

#if defined(__i386__)
// The head of the thread's FS:[0] chain, which every guard must leave as it found it.
void* FrameChainHead();
#endif
