// The i386 form of the guard: a frame-based handler pushed on the thread's FS:[0] chain.
// When it accepts an exception it unwinds the frames above it with RtlUnwind and jumps
// back into RunGuarded.
#include "common/SehGuard.h"

namespace {

struct SGuardFrame {
    SGuardFrame* pNext;  // the system's registration record: next frame, then the handler
    void* pfnHandler;
    DWORD dwCatchCode;
    void* aResume[5];  // __builtin_setjmp buffer
};

SGuardFrame* ReadChainHead()
{
    SGuardFrame* p;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(p));
    return p;
}

void WriteChainHead(SGuardFrame* p)
{
    __asm__ volatile("movl %0, %%fs:0" : : "r"(p) : "memory");
}

extern "C" EXCEPTION_DISPOSITION __cdecl GuardFrameHandler(EXCEPTION_RECORD* pRecord, void* pEstablisherFrame, CONTEXT*,
                                                           void*)
{
    SGuardFrame* pFrame = static_cast<SGuardFrame*>(pEstablisherFrame);
    if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    if (pRecord->ExceptionCode != pFrame->dwCatchCode) return ExceptionContinueSearch;

    RtlUnwind(pFrame, NULL, pRecord, NULL);  // afterwards our frame heads the chain again
    __builtin_longjmp(pFrame->aResume, 1);
}

}  // namespace

__attribute__((noinline)) BOOL RunGuarded(DWORD dwCatchCode, PFN_GUARDED_ROUTINE pfnRoutine, void* pContext)
{
    volatile SGuardFrame stFrame;
    SGuardFrame* pFrame = const_cast<SGuardFrame*>(&stFrame);
    pFrame->pNext = ReadChainHead();
    pFrame->pfnHandler = reinterpret_cast<void*>(&GuardFrameHandler);
    pFrame->dwCatchCode = dwCatchCode;

    if (__builtin_setjmp(pFrame->aResume) != 0) {
        WriteChainHead(pFrame->pNext);
        return FALSE;
    }
    WriteChainHead(pFrame);
    pfnRoutine(pContext);
    WriteChainHead(pFrame->pNext);
    return TRUE;
}
