// The structured-exception guard and the header read it protects. The platform here
// reports a failed page-in as an access violation, so a vectored handler turns a fault on
// one no-access page into an in-page error; frame-based handlers then see it as such.
#include "common/SehGuard.h"
#include "filetype/DrmFileType.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

using namespace zedtest;

namespace {

const DWORD OTHER_CODE = 0xE0ED0001;  // a software exception nobody else raises

BYTE* g_pInPagePage = NULL;    // faults here arrive as EXCEPTION_IN_PAGE_ERROR
BYTE* g_pNoAccessPage = NULL;  // faults here stay access violations

LONG CALLBACK MakeInPageError(EXCEPTION_POINTERS* pPointers)
{
    EXCEPTION_RECORD* pRecord = pPointers->ExceptionRecord;
    if (pRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && pRecord->NumberParameters >= 2) {
        BYTE* pAddress = reinterpret_cast<BYTE*>(pRecord->ExceptionInformation[1]);
        if (pAddress >= g_pInPagePage && pAddress < g_pInPagePage + 4096)
            pRecord->ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void ReadInPagePage(void*)
{
    (void)*reinterpret_cast<volatile DWORD*>(g_pInPagePage);
}
void ReadNoAccessPage(void*)
{
    (void)*reinterpret_cast<volatile DWORD*>(g_pNoAccessPage);
}
void RaiseOther(void*)
{
    RaiseException(OTHER_CODE, 0, 0, NULL);
}
void DoNothing(void*) {}

void* ChainHead()
{
    void* p;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(p));
    return p;
}

// A frame of someone else's between the fault and the guard that catches it: it must see
// the exception first and then be unwound.
struct SWitnessCounts {
    int nSearches;
    int nUnwinds;
};

struct SWitnessFrame {
    SWitnessFrame* pNext;
    void* pfnHandler;
    SWitnessCounts* pCounts;  // outside the frame, which is gone once the guard has caught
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

// The frame lies in this routine's stack frame, below the guard's, as the chain requires.
void FaultBelowWitness(void* pContext)
{
    volatile SWitnessFrame stWitness;
    SWitnessFrame* pWitness = const_cast<SWitnessFrame*>(&stWitness);
    pWitness->pNext = static_cast<SWitnessFrame*>(ChainHead());
    pWitness->pfnHandler = reinterpret_cast<void*>(&WitnessHandler);
    pWitness->pCounts = static_cast<SWitnessCounts*>(pContext);
    __asm__ volatile("movl %0, %%fs:0" : : "r"(pWitness) : "memory");
    ReadInPagePage(NULL);
}

class SehGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pInPagePage = static_cast<BYTE*>(VirtualAlloc(NULL, 2 * 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
        ASSERT_NE(nullptr, g_pInPagePage);
        g_pNoAccessPage = g_pInPagePage + 4096;
        m_pvHandler = AddVectoredExceptionHandler(1, MakeInPageError);
        ASSERT_NE(nullptr, m_pvHandler);
    }
    void TearDown() override
    {
        if (m_pvHandler != NULL) RemoveVectoredExceptionHandler(m_pvHandler);
        if (g_pInPagePage != NULL) VirtualFree(g_pInPagePage, 0, MEM_RELEASE);
        g_pInPagePage = g_pNoAccessPage = NULL;
    }

    void* m_pvHandler = NULL;
};

TEST_F(SehGuardTest, CheckReadLogsAnInPageErrorAndGivesZero)
{
    ResetDeRuz();
    DWORD dwReadable = 0x12345678;
    EXPECT_TRUE(CheckRead(&dwReadable, L"C:\\mail\\fine.doc"));
    EXPECT_TRUE(ReadLog().empty());

    EXPECT_FALSE(CheckRead(g_pInPagePage, L"C:\\mail\\report.doc"));
    char szExpected[128];
    snprintf(szExpected, sizeof(szExpected),
             "__try __except - CheckRead FAIL!!!(%X) [C:\\mail\\report.doc] (-1073741818) ",
             static_cast<unsigned>(reinterpret_cast<UINT_PTR>(g_pInPagePage)));
    std::vector<LogLine> lines = ReadLog();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ('E', lines[0].chLevel);
    EXPECT_EQ(szExpected, lines[0].message);
    ResetDeRuz();
}

// An inner guard inside an outer one that catches the raised code: whatever the inner one
// does not catch must reach the outer one, and every frame must leave the chain as it was.
struct SNested {
    DWORD dwInnerCode;
    PFN_GUARDED_ROUTINE pfnAction;
    BOOL bInnerResult;
    bool bInnerReturned;
};

void RunInner(void* pContext)
{
    SNested* p = static_cast<SNested*>(pContext);
    p->bInnerResult = RunGuarded(p->dwInnerCode, p->pfnAction, NULL);
    p->bInnerReturned = true;
}

TEST_F(SehGuardTest, CatchesOnlyItsOwnCodeAndLeavesTheChainAsItWas)
{
    const struct {
        const char* pszLabel;
        DWORD dwInnerCode;
        PFN_GUARDED_ROUTINE pfnAction;
        DWORD dwOuterCode;
        bool bInnerCatches;
    } cases[] = {
        {"in-page error, caught", EXCEPTION_IN_PAGE_ERROR, ReadInPagePage, EXCEPTION_IN_PAGE_ERROR, true},
        {"access violation, passed on", EXCEPTION_IN_PAGE_ERROR, ReadNoAccessPage, EXCEPTION_ACCESS_VIOLATION, false},
        {"other code, passed on", EXCEPTION_IN_PAGE_ERROR, RaiseOther, OTHER_CODE, false},
        {"access violation, caught", EXCEPTION_ACCESS_VIOLATION, ReadNoAccessPage, EXCEPTION_ACCESS_VIOLATION, true},
        {"other code, caught", OTHER_CODE, RaiseOther, OTHER_CODE, true},
        {"in-page error is no access violation", EXCEPTION_ACCESS_VIOLATION, ReadInPagePage, EXCEPTION_IN_PAGE_ERROR,
         false},
    };
    void* pHeadBefore = ChainHead();
    for (int nRound = 0; nRound < 500; ++nRound) {
        for (const auto& c : cases) {
            SNested stNested = {c.dwInnerCode, c.pfnAction, 2, false};
            BOOL bOuter = RunGuarded(c.dwOuterCode, RunInner, &stNested);
            ASSERT_EQ(pHeadBefore, ChainHead()) << c.pszLabel << ", round " << nRound;
            ASSERT_EQ(c.bInnerCatches, stNested.bInnerReturned) << c.pszLabel << ", round " << nRound;
            if (c.bInnerCatches) {
                ASSERT_EQ(FALSE, stNested.bInnerResult) << c.pszLabel;
            }
            ASSERT_EQ(c.bInnerCatches ? TRUE : FALSE, bOuter) << c.pszLabel << ", round " << nRound;
        }
    }
    SNested stQuiet = {EXCEPTION_IN_PAGE_ERROR, DoNothing, 2, false};
    EXPECT_TRUE(RunGuarded(OTHER_CODE, RunInner, &stQuiet));
    EXPECT_TRUE(stQuiet.bInnerReturned);
    EXPECT_EQ(TRUE, stQuiet.bInnerResult);
    EXPECT_EQ(pHeadBefore, ChainHead());
}

TEST_F(SehGuardTest, FramesBetweenTheFaultAndTheGuardAreUnwound)
{
    void* pHeadBefore = ChainHead();
    SWitnessCounts stCounts = {0, 0};
    EXPECT_FALSE(RunGuarded(EXCEPTION_IN_PAGE_ERROR, FaultBelowWitness, &stCounts));
    EXPECT_EQ(1, stCounts.nSearches);
    EXPECT_EQ(1, stCounts.nUnwinds);
    EXPECT_EQ(pHeadBefore, ChainHead());
}

}  // namespace
