// The witness on i386: a registration record pushed on the FS:[0] chain.
#include "WitnessFrame.h"

namespace {

struct SWitnessFrame {
    SWitnessFrame* pNext;
    void* pfnHandler;
    SWitnessCounts* pCounts;  // outside the frame, which is gone once a guard has caught
};

extern "C" EXCEPTION_DISPOSITION __cdecl WitnessHandler(EXCEPTION_RECORD* pRecord, void* pFrame, CONTEXT*, void*)
{
    SWitnessCounts* pCounts = static_cast<SWitnessFrame*>(pFrame)->pCounts;
    if (pRecord->ExceptionFlags & EXCEPTION_UNWINDING) {
        ++pCounts->nUnwinds;
    } else {
        ++pCounts->nSearches;
    }
    return ExceptionContinueSearch;
}

}  // namespace

void* FrameChainHead()
{
    void* p;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(p));
    return p;
}

// The frame lies in this routine's stack frame, below the guard's, as the chain requires.
// It leaves the chain when the routine returns, or through the unwind of a guard further
// out that catches a fault.
void CallInsideWitness(SWitnessCounts* pCounts, PFN_GUARDED_ROUTINE pfnRoutine)
{
    volatile SWitnessFrame stWitness;
    SWitnessFrame* pWitness = const_cast<SWitnessFrame*>(&stWitness);
    pWitness->pNext = static_cast<SWitnessFrame*>(FrameChainHead());
    pWitness->pfnHandler = reinterpret_cast<void*>(&WitnessHandler);
    pWitness->pCounts = pCounts;
    __asm__ volatile("movl %0, %%fs:0" : : "r"(pWitness) : "memory");
    pfnRoutine(NULL);
    __asm__ volatile("movl %0, %%fs:0" : : "r"(pWitness->pNext) : "memory");
}
