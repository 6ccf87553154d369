// The x64 form of the guard. x64 has no per-thread handler chain: handlers live in the
// image's unwind tables. RunGuarded calls the routine through a small trampoline whose
// table entry names GuardHandler and whose frame holds the guard record at a fixed place.
// When the handler accepts an exception it unwinds the frames above the trampoline with
// RtlUnwindEx and resumes the trampoline right after its call, as if the routine had
// returned; the record then tells RunGuarded that it was abandoned.
#include "common/SehGuard.h"

namespace {

struct SGuardRecord {
    DWORD dwCatchCode;
    volatile BOOL bCaught;
};

// Where the trampoline keeps the record: above the 32 bytes of home space it gives the routine.
constexpr DWORD GUARD_RECORD_SLOT = 32;

}  // namespace

extern "C" void ZedCallGuarded(SGuardRecord* pRecord, PFN_GUARDED_ROUTINE pfnRoutine, void* pContext);

// rcx: the record, rdx: the routine, r8: its argument. The frame is 40 bytes, so the
// stack stays 16-byte aligned at the call and the establisher frame is rsp after the prologue.
__asm__(
    ".text\n"
    ".def ZedCallGuarded; .scl 2; .type 32; .endef\n"
    ".globl ZedCallGuarded\n"
    ".seh_proc ZedCallGuarded\n"
    "ZedCallGuarded:\n"
    "    subq $40, %rsp\n"
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    .seh_handler ZedGuardHandler, @except\n"
    "    movq %rcx, 32(%rsp)\n"
    "    movq %r8, %rcx\n"
    "    callq *%rdx\n"
    "    nop\n"  // the resume point: the call's return address, inside this routine
    "    addq $40, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");

extern "C" EXCEPTION_DISPOSITION ZedGuardHandler(EXCEPTION_RECORD* pRecord, void* pEstablisherFrame, CONTEXT*,
                                                 DISPATCHER_CONTEXT* pDispatch)
{
    if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    SGuardRecord* pGuard = *reinterpret_cast<SGuardRecord**>(static_cast<BYTE*>(pEstablisherFrame) + GUARD_RECORD_SLOT);
    if (pRecord->ExceptionCode != pGuard->dwCatchCode) return ExceptionContinueSearch;

    pGuard->bCaught = TRUE;
    // ControlPc is the return address of the trampoline's call; the unwind does not come back.
    RtlUnwindEx(pEstablisherFrame, reinterpret_cast<void*>(pDispatch->ControlPc), pRecord, NULL,
                pDispatch->ContextRecord, pDispatch->HistoryTable);
    return ExceptionContinueSearch;
}

BOOL RunGuarded(DWORD dwCatchCode, PFN_GUARDED_ROUTINE pfnRoutine, void* pContext)
{
    SGuardRecord stRecord = {dwCatchCode, FALSE};
    ZedCallGuarded(&stRecord, pfnRoutine, pContext);
    return stRecord.bCaught ? FALSE : TRUE;
}
