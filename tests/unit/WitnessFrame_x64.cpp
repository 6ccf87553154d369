// The witness on x64: a routine whose unwind-table entry names a handler for the search
// and for the unwind; its frame keeps the counts above the routine's home space.
#include "WitnessFrame.h"

extern "C" void ZedTestCallInsideWitness(SWitnessCounts* pCounts, PFN_GUARDED_ROUTINE pfnRoutine);

// rcx: the counts, rdx: the routine, called with a null argument.
__asm__(
    ".text\n"
    ".def ZedTestCallInsideWitness; .scl 2; .type 32; .endef\n"
    ".globl ZedTestCallInsideWitness\n"
    ".seh_proc ZedTestCallInsideWitness\n"
    "ZedTestCallInsideWitness:\n"
    "    subq $40, %rsp\n"
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    .seh_handler ZedTestWitnessHandler, @except, @unwind\n"
    "    movq %rcx, 32(%rsp)\n"
    "    xorl %ecx, %ecx\n"
    "    callq *%rdx\n"
    "    nop\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");

extern "C" EXCEPTION_DISPOSITION ZedTestWitnessHandler(EXCEPTION_RECORD* pRecord, void* pEstablisherFrame, CONTEXT*,
                                                       DISPATCHER_CONTEXT*)
{
    SWitnessCounts* pCounts = *reinterpret_cast<SWitnessCounts**>(static_cast<BYTE*>(pEstablisherFrame) + 32);
    if (pRecord->ExceptionFlags & EXCEPTION_UNWINDING) {
        ++pCounts->nUnwinds;
    } else {
        ++pCounts->nSearches;
    }
    return ExceptionContinueSearch;
}

void CallInsideWitness(SWitnessCounts* pCounts, PFN_GUARDED_ROUTINE pfnRoutine)
{
    ZedTestCallInsideWitness(pCounts, pfnRoutine);
}
