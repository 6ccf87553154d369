// The OS edition: the decision table row by row, and QueryOSInfo over system calls that
// the tests answer themselves.
#include "agent/OsInfo.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

// X86 is 0, so a zeroed SFakeSystem describes an x86 machine unless the test sets wArch.
const WORD X86 = 0, IA64 = 6, X64 = 9, ARM64 = 12;
const BYTE WS = 1, SRV = 3;  // workstation, server

// The defaults describe an x86 workstation without suite bits, service pack text or R2, so a row
// names only what matters to it. chSp2 is the second character of the service pack text, not the
// first.
SOsFacts Facts(DWORD dwPlatform, DWORD dwMajor, DWORD dwMinor, BYTE byProduct = WS, WORD wSuite = 0, WORD wArch = X86,
               wchar_t chSp2 = L'\0', int nR2 = 0)
{
    return SOsFacts{dwPlatform, dwMajor, dwMinor, byProduct, wSuite, wArch, chSp2, nR2};
}

// The first argument of Facts is the platform: 2 for NT, 1 for 9x, and others give 0. Where suite
// bits overlap, the rows fix the order of the checks: on a 2000 server 0x02 alone gives 10, but
// 0x82 gives 11, so bit 0x80 is tested first. Version 5.2 has a test of its own below.
TEST(ClassifyOsEdition, DecisionTable)
{
    struct Case {
        const char* pszWhat;
        SOsFacts stFacts;
        int nEdition;
    } cases[] = {
        // 7 and later, client and server alike
        {"10 x64", Facts(2, 10, 0, WS, 0, X64), 43},
        {"10 ARM64", Facts(2, 10, 0, WS, 0, ARM64), 44},
        {"10 x86", Facts(2, 10, 0, WS, 0, X86), 42},
        {"10 server x64", Facts(2, 10, 0, SRV, 0, X64), 43},
        {"10 server IA64", Facts(2, 10, 0, SRV, 0, IA64), 42},
        {"7.0", Facts(2, 7, 0), 42},
        {"0xFFFFFFFF", Facts(2, 0xFFFFFFFF, 0, WS, 0, X64), 43},  // unsigned: far beyond 7
        // NT before 5
        {"NT 0", Facts(2, 0, 0), 0},
        {"NT 2", Facts(2, 2, 9), 0},
        {"NT 3.51", Facts(2, 3, 51), 6},
        {"NT 4.0", Facts(2, 4, 0, SRV), 7},
        // 2000
        {"2000 Pro", Facts(2, 5, 0, WS, 0x82), 8},  // workstation wins over suite bits
        {"2000 DC", Facts(2, 5, 0, SRV, 0x82), 11},
        {"2000 AD", Facts(2, 5, 0, SRV, 0x02), 10},
        {"2000 Server", Facts(2, 5, 0, SRV, 0x400), 9},
        // XP
        {"XP Home", Facts(2, 5, 1, WS, 0x200), 12},
        {"XP Pro", Facts(2, 5, 1, WS, 0x100), 13},
        {"XP Pro on x64", Facts(2, 5, 1, WS, 0, X64), 13},
        {"5.3", Facts(2, 5, 3, WS), 0},
        {"5.4", Facts(2, 5, 4, SRV, 0, X64), 0},
        // 6.x: client/server times x64/other
        {"Vista", Facts(2, 6, 0, WS, 0, X86), 28},
        {"Vista x64", Facts(2, 6, 0, WS, 0, X64), 29},
        {"Vista IA64", Facts(2, 6, 0, WS, 0, IA64), 28},
        {"2008", Facts(2, 6, 0, SRV, 0, X86), 30},
        {"2008 x64", Facts(2, 6, 0, SRV, 0, X64), 31},
        {"7", Facts(2, 6, 1, WS, 0, X86), 34},
        {"7 x64", Facts(2, 6, 1, WS, 0, X64), 35},
        {"2008 R2", Facts(2, 6, 1, SRV, 0, IA64), 32},
        {"2008 R2 x64", Facts(2, 6, 1, SRV, 0, X64), 33},
        {"8", Facts(2, 6, 2, WS, 0, X86), 36},
        {"8 x64", Facts(2, 6, 2, WS, 0, X64), 37},
        {"2012", Facts(2, 6, 2, SRV, 0, X86), 38},
        {"2012 x64", Facts(2, 6, 2, SRV, 0, X64), 39},
        {"8.1", Facts(2, 6, 3, WS, 0, X86), 40},
        {"8.1 x64", Facts(2, 6, 3, WS, 0, X64), 41},
        {"8.1 server counts as 2012", Facts(2, 6, 3, SRV, 0, X86), 38},
        {"8.1 server x64 counts as 2012", Facts(2, 6, 3, SRV, 0, X64), 39},
        {"6.9 as 8.1", Facts(2, 6, 9, WS, 0, ARM64), 40},
        // 9x: the second character of the service pack text
        {"95", Facts(1, 4, 0, 0, 0, X86, L'A'), 1},
        {"95 OSR2 C", Facts(1, 4, 0, 0, 0, X86, L'C'), 2},
        {"95 OSR2 B", Facts(1, 4, 0, 0, 0, X86, L'B'), 2},
        {"95 lower-case c", Facts(1, 4, 0, 0, 0, X86, L'c'), 1},
        {"98", Facts(1, 4, 10, 0, 0, X86, L'B'), 3},
        {"98 SE", Facts(1, 4, 10, 0, 0, X86, L'A'), 4},
        {"ME", Facts(1, 4, 90, 0, 0, X86, L'A'), 5},
        {"9x 4.20", Facts(1, 4, 20), 0},
        {"9x 5.0", Facts(1, 5, 0), 0},
        {"Win32s", Facts(0, 4, 0), 0},
        {"CE", Facts(3, 10, 0, WS, 0, X64), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nEdition, ClassifyOsEdition(c.stFacts)) << c.pszWhat;
}

// Version 5.2 is decided in two steps. R2, storage or home server make a first choice of 17, 18 or
// 19, with 14 or 15 when none applies; then, for servers, the architecture keeps or replaces it.
// R2 without suite bits shows the difference: an IA64 server keeps 17, an x64 server gets 16 and
// an x86 server 15.
TEST(ClassifyOsEdition, EveryServer2003Branch)
{
    struct Case {
        const char* pszWhat;
        BYTE byProduct;
        WORD wSuite;
        WORD wArch;
        int nR2;
        int nEdition;
    } cases[] = {
        // Workstation: the first choice stands, x64 alone gives XP x64.
        {"XP x64", WS, 0, X64, 0, 14},
        {"XP x64 with suite bits", WS, 0x82, X64, 0, 14},
        {"workstation x86", WS, 0, X86, 0, 15},
        {"workstation IA64", WS, 0x80, IA64, 0, 15},
        {"workstation R2 on x64", WS, 0, X64, 1, 17},
        {"workstation storage", WS, 0x2000, X64, 0, 18},
        {"workstation home server", WS, 0x8000, X86, 0, 19},
        // IA64 server: the first choice stands without data-centre or enterprise bits.
        {"IA64 DC", SRV, 0x82, IA64, 0, 21},
        {"IA64 Ent", SRV, 0x02, IA64, 0, 24},
        {"IA64 plain", SRV, 0x400, IA64, 0, 15},
        {"IA64 R2 keeps 17", SRV, 0, IA64, 1, 17},
        {"IA64 storage keeps 18", SRV, 0x2000, IA64, 0, 18},
        {"IA64 home server keeps 19", SRV, 0x8000, IA64, 0, 19},
        {"IA64 R2 DC", SRV, 0x80, IA64, 1, 21},
        // x64 server: every first choice is replaced.
        {"x64 DC", SRV, 0x82, X64, 0, 22},
        {"x64 Ent", SRV, 0x02, X64, 1, 25},
        {"x64 plain", SRV, 0, X64, 0, 16},
        {"x64 R2", SRV, 0, X64, 1, 16},
        {"x64 storage", SRV, 0x2000, X64, 0, 16},
        // Any other architecture: compute cluster, DC, Ent and blade in that order.
        {"x86 compute beats DC", SRV, 0x4080, X86, 0, 26},
        {"x86 DC beats Ent", SRV, 0x82, X86, 0, 20},
        {"x86 Ent beats blade", SRV, 0x402, X86, 0, 23},
        {"x86 web", SRV, 0x400, X86, 0, 27},
        {"x86 R2 without suite bits gives 15, not 17", SRV, 0, X86, 1, 15},
        {"x86 storage alone gives 15", SRV, 0x2000, X86, 0, 15},
        {"ARM64 DC", SRV, 0x80, ARM64, 0, 20},
        // The storage and home server choices need the whole mask to match.
        {"storage and another bit", WS, 0x2010, X86, 0, 15},
        {"home server and another bit", WS, 0x8001, X86, 0, 15},
        {"storage and another bit on IA64 server", SRV, 0x2010, IA64, 0, 15},
    };
    for (const Case& c : cases) {
        // The service pack character plays no part here, but has to be passed to reach the R2
        // argument behind it.
        EXPECT_EQ(c.nEdition, ClassifyOsEdition(Facts(2, 5, 2, c.byProduct, c.wSuite, c.wArch, L'\0', c.nR2)))
            << c.pszWhat;
    }
}

TEST(OsEditionNames, RowsInCodeOrderAndTheSixtyFourBitList)
{
    // The edition code doubles as the index into the name table, so a row inserted or moved
    // without renumbering fails here.
    for (int i = 0; i < OS_EDITION_COUNT; ++i) {
        const SOsEditionName& stRow = g_staOsEditionNames[i];
        EXPECT_EQ(i, stRow.nEdition);
        // ASSERT rather than EXPECT, because wcsstr below would read through a null name.
        ASSERT_NE(nullptr, stRow.pszShortName);
        ASSERT_NE(nullptr, stRow.pszLongName);
        // Both tables agree on which editions are 64-bit: only Server 2003 on x64 without
        // suite bits (16) does not say so in its name.
        bool bNamed64 = wcsstr(stRow.pszLongName, L"64") != NULL;
        EXPECT_EQ(bNamed64 || i == 16, IsOsEdition64Bit(i) != FALSE) << i;
    }
    EXPECT_STREQ(L"Unknown", g_staOsEditionNames[0].pszLongName);
    EXPECT_STREQ(L"Windows2003 Server", g_staOsEditionNames[15].pszShortName);
    EXPECT_STREQ(L"Windows2003 Server", g_staOsEditionNames[16].pszShortName);
    EXPECT_STREQ(L"Microsoft Windows NT 4.0 WorkStation", g_staOsEditionNames[7].pszLongName);
    EXPECT_STREQ(L"Windows10 ARM64bit", g_staOsEditionNames[44].pszShortName);
    // Codes just outside the table at either end must be answered with FALSE, not looked up.
    EXPECT_FALSE(IsOsEdition64Bit(-1));
    EXPECT_FALSE(IsOsEdition64Bit(OS_EDITION_COUNT));
}

// What the fake system calls answer and what they saw.
struct SFakeSystem {
    BOOL bExAccepted;     // the 284-byte record is accepted
    BOOL bBasicAccepted;  // the 276-byte record is accepted
    // Copied into the caller's record by FakeGetVersionExW, cut to the size the caller asked for.
    OSVERSIONINFOEXW stVersion;
    bool bHasRtlGetVersion;
    // Any value but 0 is a failure, and the caller's record is then left as it came.
    LONG nRtlStatus;
    OSVERSIONINFOEXW stTrueVersion;
    WORD wArch;
    int nR2;

    // Holds the first four sizes only; nVersionCalls goes on counting beyond them.
    DWORD dwaSizesAsked[4];
    int nVersionCalls;
    // Counts attempts to find RtlGetVersion, including those answered with NULL, not calls of the
    // function itself.
    int nRtlLookups;
    // Set to true by SetUp and only ever cleared by the fakes, so one bad record in a series of
    // calls is enough to fail the check.
    bool bRecordZeroed;  // every record came in zeroed apart from its size field
};

// The fakes have the signatures of system calls, with no parameter for a context, so they reach
// the running test's data through this pointer. It is valid only between SetUp and TearDown.
SFakeSystem* g_pFake = NULL;

// Starts behind the leading DWORD, which is the size field the caller has to fill in.
bool IsZeroedBeyondSize(const void* pRecord, size_t cbRecord)
{
    const BYTE* pb = static_cast<const BYTE*>(pRecord);
    for (size_t i = sizeof(DWORD); i < cbRecord; ++i) {
        if (pb[i] != 0) return false;
    }
    return true;
}

BOOL WINAPI FakeGetVersionExW(OSVERSIONINFOW* pstInfo)
{
    // Read before anything else, because both the memset and the memcpy below overwrite the size
    // field.
    DWORD cb = pstInfo->dwOSVersionInfoSize;
    if (g_pFake->nVersionCalls < 4) g_pFake->dwaSizesAsked[g_pFake->nVersionCalls] = cb;
    ++g_pFake->nVersionCalls;
    if (!IsZeroedBeyondSize(pstInfo, cb)) g_pFake->bRecordZeroed = false;
    // Any size other than the extended one is treated as the basic record.
    BOOL bAccepted = cb == sizeof(OSVERSIONINFOEXW) ? g_pFake->bExAccepted : g_pFake->bBasicAccepted;
    if (!bAccepted) {
        // This spoils the size field too, so a caller that retries with the basic record must
        // clear it and set the size anew; leftover bytes would clear bRecordZeroed.
        memset(pstInfo, 0x5A, cb);  // a failing call may leave anything behind
        return FALSE;
    }
    // The basic record is the leading part of the extended one and ends before the product type
    // and suite mask, so with 276 bytes those two never reach the caller.
    memcpy(pstInfo, &g_pFake->stVersion, cb);
    // The copied version carries the extended size, which would be wrong in a basic record.
    pstInfo->dwOSVersionInfoSize = cb;
    return TRUE;
}

LONG WINAPI FakeRtlGetVersion(OSVERSIONINFOEXW* pstInfo)
{
    if (pstInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW) || !IsZeroedBeyondSize(pstInfo, sizeof(*pstInfo)))
        g_pFake->bRecordZeroed = false;
    if (g_pFake->nRtlStatus != 0) return g_pFake->nRtlStatus;
    *pstInfo = g_pFake->stTrueVersion;
    return 0;
}

// A NULL result plays a system that does not offer the function. The lookup is counted first, so a
// test can tell that it was never tried.
PFN_RTL_GET_VERSION FakeFindRtlGetVersion()
{
    ++g_pFake->nRtlLookups;
    return g_pFake->bHasRtlGetVersion ? FakeRtlGetVersion : NULL;
}

// Only the architecture is filled in; the other fields stay as the caller passed them.
void FakeGetNativeSystemInfo(SYSTEM_INFO* pstInfo)
{
    pstInfo->wProcessorArchitecture = g_pFake->wArch;
}

int WINAPI FakeGetSystemMetrics(int nIndex)
{
    return nIndex == SM_SERVERR2 ? g_pFake->nR2 : 0;
}

// Initialised by position, so the order must follow the members of SOsInfoSource.
const SOsInfoSource g_stFakeSource = {FakeGetVersionExW, FakeFindRtlGetVersion, FakeGetNativeSystemInfo,
                                      FakeGetSystemMetrics};

// Builds a full extended record for an NT platform. The service pack is fixed at 2.1, so that two
// different non-zero numbers can be recognised in the results.
OSVERSIONINFOEXW Version(DWORD dwMajor, DWORD dwMinor, DWORD dwBuild, BYTE byProduct, WORD wSuite = 0,
                         const wchar_t* pszServicePack = L"")
{
    OSVERSIONINFOEXW st;
    memset(&st, 0, sizeof(st));
    st.dwOSVersionInfoSize = sizeof(st);
    st.dwMajorVersion = dwMajor;
    st.dwMinorVersion = dwMinor;
    st.dwBuildNumber = dwBuild;
    st.dwPlatformId = VER_PLATFORM_WIN32_NT;
    st.wServicePackMajor = 2;
    st.wServicePackMinor = 1;
    st.wSuiteMask = wSuite;
    st.wProductType = byProduct;
    // At most 127 of the 128 characters are copied; the memset above has already set the last one
    // to NUL.
    wcsncpy(st.szCSDVersion, pszServicePack, 127);
    return st;
}

// Gives each test a fake system that accepts both record sizes, has no RtlGetVersion and reports
// x86 without R2. A test changes only the answers it cares about before calling QueryOSInfo.
class QueryOSInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&m_stFake, 0, sizeof(m_stFake));
        m_stFake.bExAccepted = TRUE;
        m_stFake.bBasicAccepted = TRUE;
        m_stFake.bRecordZeroed = true;
        g_pFake = &m_stFake;
    }
    void TearDown() override { g_pFake = NULL; }

    SFakeSystem m_stFake;
};

// GetVersionExW may report 6.2 on a newer Windows to a program whose manifest does not name that
// version. Here the first answer alone would give edition 37, and the true one gives 43.
TEST_F(QueryOSInfoTest, RtlGetVersionOverridesAnOlderAnswer)
{
    m_stFake.stVersion = Version(6, 2, 9200, WS);
    m_stFake.bHasRtlGetVersion = true;
    m_stFake.stTrueVersion = Version(10, 0, 19045, SRV);
    // The first answer has service pack 2, so the 0 expected below shows that the service pack too
    // comes from RtlGetVersion.
    m_stFake.stTrueVersion.wServicePackMajor = 0;
    m_stFake.stTrueVersion.wServicePackMinor = 0;
    m_stFake.wArch = X64;

    COSInfoEx clsOs;
    clsOs.QueryOSInfo(g_stFakeSource);
    EXPECT_TRUE(clsOs.m_bInitialized);
    EXPECT_EQ(43, clsOs.m_nEdition);
    EXPECT_TRUE(clsOs.m_bIs64Bit);
    EXPECT_EQ(10u, clsOs.m_dwMajorVersion);
    EXPECT_EQ(0u, clsOs.m_dwMinorVersion);
    EXPECT_EQ(19045u, clsOs.m_dwBuildNumber);
    EXPECT_EQ(0u, clsOs.m_dwServicePackMajor);
    EXPECT_EQ(1, m_stFake.nVersionCalls);
    EXPECT_EQ(sizeof(OSVERSIONINFOEXW), m_stFake.dwaSizesAsked[0]);
    EXPECT_TRUE(m_stFake.bRecordZeroed);
}

TEST_F(QueryOSInfoTest, SecondQueryChangesNothing)
{
    m_stFake.stVersion = Version(6, 1, 7601, WS);
    m_stFake.wArch = X64;  // a 32-bit process on 64-bit Windows 7 sees the native x64
    COSInfoEx clsOs;
    clsOs.QueryOSInfo(g_stFakeSource);
    EXPECT_EQ(35, clsOs.m_nEdition);
    EXPECT_TRUE(clsOs.m_bIs64Bit);

    // These answers would give 12, as the fresh object below shows, so the unchanged 35 proves
    // that the stored result was kept.
    m_stFake.stVersion = Version(5, 1, 2600, WS, 0x200);
    m_stFake.wArch = X86;
    clsOs.QueryOSInfo(g_stFakeSource);
    // Still 1: the second query returns without asking the system at all.
    EXPECT_EQ(1, m_stFake.nVersionCalls);
    EXPECT_EQ(35, clsOs.m_nEdition);
    EXPECT_TRUE(clsOs.m_bIs64Bit);
    EXPECT_EQ(6u, clsOs.m_dwMajorVersion);
    EXPECT_EQ(1u, clsOs.m_dwMinorVersion);
    EXPECT_EQ(7601u, clsOs.m_dwBuildNumber);
    EXPECT_EQ(2u, clsOs.m_dwServicePackMajor);
    EXPECT_EQ(1u, clsOs.m_dwServicePackMinor);

    // A fresh object asks again.
    COSInfoEx clsFresh;
    // The initialised state belongs to the object and is not shared, so this query reaches the
    // fake.
    clsFresh.QueryOSInfo(g_stFakeSource);
    EXPECT_EQ(12, clsFresh.m_nEdition);
}

// Follows QueryOSInfo through its fallbacks: the extended record first, the basic one if that
// fails, and RtlGetVersion only when the major version is at least 6. In the basic record case the
// fake holds a workstation with suite bit 0x80, yet 9 is expected: 8 would mean that the product
// type had arrived, and 11 the suite bit of a server.
TEST_F(QueryOSInfoTest, Scenarios)
{
    struct Case {
        const char* pszWhat;
        BOOL bExAccepted, bBasicAccepted;
        OSVERSIONINFOEXW stVersion;
        bool bHasRtl;
        LONG nRtlStatus;
        OSVERSIONINFOEXW stTrue;
        WORD wArch;
        int nR2;
        int nEdition;
        DWORD dwMajor;
        int nVersionCalls;
        int nRtlLookups;
    } cases[] = {
        {"no RtlGetVersion: the first answer stands", TRUE, TRUE, Version(6, 2, 9200, WS), false, 0,
         Version(10, 0, 1, WS), X64, 0, 37, 6, 1, 1},
        {"failing RtlGetVersion: the first answer stands", TRUE, TRUE, Version(6, 3, 9600, SRV), true, -1,
         Version(10, 0, 1, WS), X86, 0, 38, 6, 1, 1},
        {"below 6 RtlGetVersion is not looked up", TRUE, TRUE, Version(5, 1, 2600, WS), true, 0, Version(10, 0, 1, WS),
         X86, 0, 13, 5, 1, 0},
        {"RtlGetVersion on ARM64", TRUE, TRUE, Version(6, 2, 9200, WS), true, 0, Version(10, 0, 22000, WS), ARM64, 0,
         44, 10, 1, 1},
        // The basic record has no product type or suite mask: 2000 then reads as a server.
        {"basic record after the extended one fails", FALSE, TRUE, Version(5, 0, 2195, WS, 0x80), false, 0,
         Version(0, 0, 0, WS), X86, 0, 9, 5, 2, 0},
        {"both fail", FALSE, FALSE, Version(6, 1, 7601, WS), true, 0, Version(10, 0, 1, WS), X64, 0, 0, 0, 2, 0},
        {"the R2 metric reaches the classification", TRUE, TRUE, Version(5, 2, 3790, SRV), false, 0,
         Version(0, 0, 0, WS), IA64, 1, 17, 5, 1, 0},
    };
    for (const Case& c : cases) {
        // The framework calls SetUp once per test, not per row; without this call the counters
        // would run on from the row before.
        SetUp();
        m_stFake.bExAccepted = c.bExAccepted;
        m_stFake.bBasicAccepted = c.bBasicAccepted;
        m_stFake.stVersion = c.stVersion;
        m_stFake.bHasRtlGetVersion = c.bHasRtl;
        m_stFake.nRtlStatus = c.nRtlStatus;
        m_stFake.stTrueVersion = c.stTrue;
        m_stFake.wArch = c.wArch;
        m_stFake.nR2 = c.nR2;

        // A new object for each row, since an initialised one ignores further queries.
        COSInfoEx clsOs;
        clsOs.QueryOSInfo(g_stFakeSource);
        // Holds even when both version calls fail: the query then counts as done, with edition 0.
        EXPECT_TRUE(clsOs.m_bInitialized) << c.pszWhat;
        EXPECT_EQ(c.nEdition, clsOs.m_nEdition) << c.pszWhat;
        // The flag follows the edition and not the architecture: when both calls fail on x64,
        // edition 0 still gives FALSE.
        EXPECT_EQ(IsOsEdition64Bit(c.nEdition), clsOs.m_bIs64Bit) << c.pszWhat;
        EXPECT_EQ(c.dwMajor, clsOs.m_dwMajorVersion) << c.pszWhat;
        EXPECT_EQ(c.nVersionCalls, m_stFake.nVersionCalls) << c.pszWhat;
        EXPECT_EQ(c.nRtlLookups, m_stFake.nRtlLookups) << c.pszWhat;
        EXPECT_TRUE(m_stFake.bRecordZeroed) << c.pszWhat;
        // Two calls mean that the extended record was refused, so the order of the sizes matters:
        // the larger one first.
        if (c.nVersionCalls == 2) {
            EXPECT_EQ(sizeof(OSVERSIONINFOEXW), m_stFake.dwaSizesAsked[0]) << c.pszWhat;
            EXPECT_EQ(sizeof(OSVERSIONINFOW), m_stFake.dwaSizesAsked[1]) << c.pszWhat;
        }
        // The failing calls left 0x5A in the record, and none of it may show up in the results.
        // The fields are unsigned, so one sum covers all four.
        if (c.nEdition == 0) {
            EXPECT_EQ(0u, clsOs.m_dwMinorVersion + clsOs.m_dwBuildNumber + clsOs.m_dwServicePackMajor +
                              clsOs.m_dwServicePackMinor)
                << c.pszWhat;
        }
    }
}

TEST_F(QueryOSInfoTest, ServicePackTextReachesTheClassification)
{
    // The text is a space and a C, and the second character is the one that counts: C turns 95
    // into edition 2.
    m_stFake.stVersion = Version(4, 0, 950, 0, 0, L" C");
    // Version always fills in the NT platform, under which 4.0 would be classified as NT 4.0.
    m_stFake.stVersion.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    COSInfoEx clsOs;
    clsOs.QueryOSInfo(g_stFakeSource);
    EXPECT_EQ(2, clsOs.m_nEdition);
}

// Uses the real system instead of the fakes, so it has no fixed edition to expect. It collects the
// same facts directly and lets ClassifyOsEdition work out the expected value.
TEST(QueryOSInfo, RealSystemAgreesWithRtlGetVersion)
{
    typedef LONG(WINAPI * PFN)(OSVERSIONINFOEXW*);
    // The detour through void* avoids the warning that some compilers give for a direct cast
    // between unlike function pointer types.
    PFN pfn =
        reinterpret_cast<PFN>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(nullptr, pfn);
    OSVERSIONINFOEXW stTrue = {};
    // The size tells RtlGetVersion which record it is given, so it has to be set before the call.
    stTrue.dwOSVersionInfoSize = sizeof(stTrue);
    ASSERT_EQ(0, pfn(&stTrue));

    COSInfoEx clsOs;
    // Before the first query the object reads as not initialised, with the unknown edition 0.
    EXPECT_FALSE(clsOs.m_bInitialized);
    EXPECT_EQ(0, clsOs.m_nEdition);
    clsOs.QueryOSInfo();
    EXPECT_TRUE(clsOs.m_bInitialized);
    EXPECT_EQ(stTrue.dwMajorVersion, clsOs.m_dwMajorVersion);
    EXPECT_EQ(stTrue.dwMinorVersion, clsOs.m_dwMinorVersion);
    EXPECT_EQ(stTrue.dwBuildNumber, clsOs.m_dwBuildNumber);

    SYSTEM_INFO stSystem = {};
    // GetSystemInfo would report x86 to a 32-bit process on x64 Windows; the native call gives the
    // machine's own architecture.
    GetNativeSystemInfo(&stSystem);
    // Filled by position in the same order as in Facts, with index 1 picking the second character
    // of the service pack text.
    SOsFacts stFacts = {
        stTrue.dwPlatformId, stTrue.dwMajorVersion,           stTrue.dwMinorVersion,  stTrue.wProductType,
        stTrue.wSuiteMask,   stSystem.wProcessorArchitecture, stTrue.szCSDVersion[1], GetSystemMetrics(SM_SERVERR2)};
    EXPECT_EQ(ClassifyOsEdition(stFacts), clsOs.m_nEdition);
    EXPECT_GE(clsOs.m_nEdition, OS_EDITION_WINDOWS_VISTA);  // the label code needs Vista or later
}

}  // namespace
