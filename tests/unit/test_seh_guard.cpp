// The structured-exception guard and the header read it protects. The platform here
// reports a failed page-in as an access violation, so a vectored handler turns a fault on
// one no-access page into an in-page error; frame-based handlers then see it as such.
#include "common/SehGuard.h"
#include "filetype/DrmFileType.h"
#include "support/TestEnv.h"
#include "WitnessFrame.h"

#include <gtest/gtest.h>

#include <sstream>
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
    std::ostringstream expected;  // the address at its full width, upper-case hexadecimal
    expected << "__try __except - CheckRead FAIL!!!(" << std::uppercase << std::hex
             << reinterpret_cast<UINT_PTR>(g_pInPagePage) << ") [C:\\mail\\report.doc] (-1073741818) ";
    std::vector<LogLine> lines = ReadLog();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ('E', lines[0].chLevel);
    EXPECT_EQ(expected.str(), lines[0].message);
    ResetDeRuz();
}

// An inner guard inside an outer one that catches the raised code: whatever the inner one
// does not catch must reach the outer one; on i386 every frame must leave the chain as it was.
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
#if defined(__i386__)
    void* pHeadBefore = FrameChainHead();
#endif
    for (int nRound = 0; nRound < 500; ++nRound) {
        for (const auto& c : cases) {
            SNested stNested = {c.dwInnerCode, c.pfnAction, 2, false};
            BOOL bOuter = RunGuarded(c.dwOuterCode, RunInner, &stNested);
#if defined(__i386__)
            ASSERT_EQ(pHeadBefore, FrameChainHead()) << c.pszLabel << ", round " << nRound;
#endif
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
#if defined(__i386__)
    EXPECT_EQ(pHeadBefore, FrameChainHead());
#endif
}

// Someone else's frame between the fault and the guard sees the exception first and is
// then unwound; one around a routine that raises nothing sees neither.
void FaultInsideWitness(void* pContext)
{
    CallInsideWitness(static_cast<SWitnessCounts*>(pContext), ReadInPagePage);
}
void QuietInsideWitness(void* pContext)
{
    CallInsideWitness(static_cast<SWitnessCounts*>(pContext), DoNothing);
}

TEST_F(SehGuardTest, FramesBetweenTheFaultAndTheGuardAreUnwound)
{
    const struct {
        const char* pszLabel;
        PFN_GUARDED_ROUTINE pfnAction;
        BOOL bGuardResult;
        int nSearches;
        int nUnwinds;
    } cases[] = {
        {"in-page error below the witness", FaultInsideWitness, FALSE, 1, 1},
        {"nothing raised", QuietInsideWitness, TRUE, 0, 0},
    };
#if defined(__i386__)
    void* pHeadBefore = FrameChainHead();
#endif
    for (const auto& c : cases) {
        SWitnessCounts stCounts = {0, 0};
        EXPECT_EQ(c.bGuardResult, RunGuarded(EXCEPTION_IN_PAGE_ERROR, c.pfnAction, &stCounts)) << c.pszLabel;
        EXPECT_EQ(c.nSearches, stCounts.nSearches) << c.pszLabel;
        EXPECT_EQ(c.nUnwinds, stCounts.nUnwinds) << c.pszLabel;
#if defined(__i386__)
        EXPECT_EQ(pHeadBefore, FrameChainHead()) << c.pszLabel;
#endif
    }
}

}  // namespace
