/*
 * Works out which Windows edition the process runs on and keeps the answer for the process's
 * lifetime. QueryOSInfo reads the version through a table of function pointers, corrects it with
 * RtlGetVersion where that is available, and gathers the values that matter into an SOsFacts.
 * ClassifyOsEdition turns those facts into a code by platform, then version, then product type,
 * suite and architecture. The 64-bit flag is derived from the code, not measured separately.
 * ProcessOsInfo runs the query on first use and returns the shared object.
 */
#include "agent/OsInfo.h"

#include "common/SafeStr.h"

#include <string.h>

// Each entry's number equals its position, so a code can index the table directly. The classifiers
// below return these codes as plain numbers, so inserting or reordering entries means changing
// them and the 64-bit list too.
const SOsEditionName g_staOsEditionNames[OS_EDITION_COUNT] = {
    {0, L"Unknown", L"Unknown"},
    {1, L"Windows95", L"Microsoft Windows 95"},
    {2, L"Windows95 OSR2", L"Microsoft Windows 95"},
    {3, L"Windows98", L"Microsoft Windows 98"},
    {4, L"Windows98 SE", L"Microsoft Windows 98 SE"},
    {5, L"WindowsME", L"Microsoft Windows ME"},
    {6, L"WindowsNT 3.51", L"Microsoft Windows NT 3.51"},
    {7, L"WindowsNT 4.0", L"Microsoft Windows NT 4.0 WorkStation"},
    {8, L"Windows2000 Professional", L"Microsoft Windows 2000 Professional"},
    {9, L"Windows2000 Server", L"Microsoft Windows 2000 Server"},
    {10, L"Windows2000 AD Server", L"Microsoft Windows 2000 Advanced Server"},
    {11, L"Windows2000 DC Server", L"Microsoft Windows 2000 Datacenter Server"},
    {12, L"WindowsXP Home", L"Microsoft Windows XP Home Edition"},
    {13, L"WindowsXP Professional", L"Microsoft Windows XP Professional"},
    {14, L"WindowsXP Server", L"Microsoft Windows XP Professional x64 Edition"},
    {15, L"Windows2003 Server", L"Microsoft Windows Server 2003"},
    {16, L"Windows2003 Server", L"Microsoft Windows Server 2003"},
    {17, L"Windows2003 R2", L"Microsoft Windows Server 2003 R2"},
    {18, L"Windows2003 Storage", L"Microsoft Windows Storage Server 2003"},
    {19, L"Windows2003 HomeServer", L"Microsoft Windows Home Server"},
    {20, L"Windows2003 Server DC", L"Microsoft Windows Server 2003 Datacenter Edition"},
    {21, L"Windows2003 Server DC IA64", L"Microsoft Windows Server 2003 Datacenter IA64 Edition"},
    {22, L"Windows2003 Server DC x64", L"Microsoft Windows Server 2003 Datacenter x64 Edition"},
    {23, L"Windows2003 Server Ent", L"Microsoft Windows Server 2003 Enterprise Edition"},
    {24, L"Windows2003 Server Ent IA64", L"Microsoft Windows Server 2003 Enterprise IA64 Edition"},
    {25, L"Windows2003 Server Ent x64", L"Microsoft Windows Server 2003 Enterprise x64 Edition"},
    {26, L"Windows2003 Server Compute", L"Microsoft Windows Server 2003 Compute Cluster Edition"},
    {27, L"Windows2003 Server Web", L"Microsoft Windows Server 2003 Web Edition"},
    {28, L"WindowsVista", L"Microsoft Windows Vista"},
    {29, L"WindowsVista 64bit", L"Microsoft Windows Vista 64bit"},
    {30, L"Windows2008", L"Microsoft Windows Server 2008"},
    {31, L"Windows2008 64bit", L"Microsoft Windows Server 2008 64bit"},
    {32, L"Windows2008 R2", L"Microsoft Windows Server 2008 R2"},
    {33, L"Windows2008 R2 64bit", L"Microsoft Windows Server 2008 R2 64bit"},
    {34, L"Windows7", L"Microsoft Windows 7"},
    {35, L"Windows7 64bit", L"Microsoft Windows 7 64bit"},
    {36, L"Windows8", L"Microsoft Windows 8"},
    {37, L"Windows8 64bit", L"Microsoft Windows 8 64bit"},
    {38, L"Windows2012", L"Microsoft Windows Server 2012"},
    {39, L"Windows2012 64bit", L"Microsoft Windows Server 2012 64bit"},
    {40, L"Windows8.1", L"Microsoft Windows 8.1"},
    {41, L"Windows8.1 64bit", L"Microsoft Windows 8.1 64bit"},
    {42, L"Windows10", L"Microsoft Windows 10"},
    {43, L"Windows10 64bit", L"Microsoft Windows 10 64bit"},
    {44, L"Windows10 ARM64bit", L"Microsoft Windows 10 ARM64bit"},
};

namespace {

COSInfoEx g_clsProcessOsInfo;

// Listed by code because the names do not tell: 15 and 16 have the same texts, but 16 is the x64
// choice. A new 64-bit code must be added here, or IsOsEdition64Bit answers FALSE for it.
const int g_naOsEdition64Bit[] = {14, 16, 21, 22, 24, 25, 29, 31, 33, 35, 37, 39, 41, 43, 44};

const WORD OS_ARCH_IA64 = PROCESSOR_ARCHITECTURE_IA64;
const WORD OS_ARCH_X64 = PROCESSOR_ARCHITECTURE_AMD64;
const WORD OS_ARCH_ARM64 = PROCESSOR_ARCHITECTURE_ARM64;

// The 284-byte record with service pack numbers, suite mask and product type, and the
// 276-byte one that older systems accept instead.
const DWORD OS_VERSION_RECORD_EX_BYTES = sizeof(OSVERSIONINFOEXW);
const DWORD OS_VERSION_RECORD_BYTES = sizeof(OSVERSIONINFOW);
// GetVersionExW tells the two layouts apart by the size field alone, so a changed packing would
// make it reject the record.
static_assert(OS_VERSION_RECORD_EX_BYTES == 284 && OS_VERSION_RECORD_BYTES == 276, "version record sizes");

// szCSDVersion holds 128 characters, the last of them for the terminator.
const size_t SERVICE_PACK_TEXT_MAX_CHARS = 127;

// Looks at one bit and ignores the others, unlike the whole-mask comparisons in
// ClassifyServer2003.
bool HasSuite(const SOsFacts& stFacts, WORD wSuite)
{
    return (stFacts.wSuiteMask & wSuite) != 0;
}

// Windows Server 2003 and its relatives (5.2): the suite bits refine a first choice
// differently on each architecture.
int ClassifyServer2003(const SOsFacts& stFacts)
{
    const bool bWorkstation = stFacts.byProductType == VER_NT_WORKSTATION;
    int nFirstChoice = 15;
    // The storage and home server tests compare the whole mask, so they hold only when no other
    // suite bit is set. A mask with both the storage and enterprise bits keeps 15 here and, on an
    // x86 server, ends as 23 below.
    if (stFacts.nServerR2Metric != 0) {
        nFirstChoice = 17;
    } else if (stFacts.wSuiteMask == VER_SUITE_STORAGE_SERVER) {
        nFirstChoice = 18;
    } else if (stFacts.wSuiteMask == VER_SUITE_WH_SERVER) {
        nFirstChoice = 19;
    } else if (bWorkstation && stFacts.wProcessorArchitecture == OS_ARCH_X64) {
        // Windows XP Professional x64 Edition reports version 5.2 like the servers, and is told
        // from them by its workstation product type.
        return 14;
    }
    if (bWorkstation) return nFirstChoice;

    // In each branch Datacenter is tested before Enterprise, so a mask with both bits counts as
    // Datacenter.
    if (stFacts.wProcessorArchitecture == OS_ARCH_IA64) {
        if (HasSuite(stFacts, VER_SUITE_DATACENTER)) return 21;
        if (HasSuite(stFacts, VER_SUITE_ENTERPRISE)) return 24;
        return nFirstChoice;
    }
    // From here on the suite bits alone decide. The first choice is used only for workstations and
    // for IA64.
    if (stFacts.wProcessorArchitecture == OS_ARCH_X64) {
        if (HasSuite(stFacts, VER_SUITE_DATACENTER)) return 22;
        if (HasSuite(stFacts, VER_SUITE_ENTERPRISE)) return 25;
        return 16;
    }
    if (HasSuite(stFacts, VER_SUITE_COMPUTE_SERVER)) return 26;
    if (HasSuite(stFacts, VER_SUITE_DATACENTER)) return 20;
    if (HasSuite(stFacts, VER_SUITE_ENTERPRISE)) return 23;
    if (HasSuite(stFacts, VER_SUITE_BLADE)) return 27;
    return 15;
}

// Vista to 8.1 (6.x): four codes per minor version, client or server and x64 or not.
int ClassifyNt6(const SOsFacts& stFacts)
{
    struct SNt6Codes {
        int nClient, nClient64, nServer, nServer64;
    };
    // The row is the minor version, so the order of the rows matters.
    static const SNt6Codes staCodes[] = {
        {28, 29, 30, 31},  // 6.0 Vista, Server 2008
        {34, 35, 32, 33},  // 6.1 Windows 7, Server 2008 R2
        {36, 37, 38, 39},  // 6.2 Windows 8, Server 2012
        {40, 41, 38, 39},  // 6.3 and later: Windows 8.1; its server counts as Server 2012
    };
    const DWORD dwLast = sizeof(staCodes) / sizeof(staCodes[0]) - 1;
    // Minor versions past the table use its last row: 6.4 reads row 3. For example, 6.1 on an x64
    // server picks row 1 and returns 33, Windows Server 2008 R2 64bit.
    const SNt6Codes& stCodes = staCodes[stFacts.dwMinorVersion < dwLast ? stFacts.dwMinorVersion : dwLast];
    const bool bX64 = stFacts.wProcessorArchitecture == OS_ARCH_X64;
    if (stFacts.byProductType == VER_NT_WORKSTATION) return bX64 ? stCodes.nClient64 : stCodes.nClient;
    return bX64 ? stCodes.nServer64 : stCodes.nServer;
}

int ClassifyNt(const SOsFacts& stFacts)
{
    const DWORD dwMajor = stFacts.dwMajorVersion, dwMinor = stFacts.dwMinorVersion;
    // Covers 10.0 and everything above. The product type is not consulted, so servers of these
    // versions get 42 to 44 too, as does Windows 11, which also reports major version 10.
    if (dwMajor >= 7) {
        if (stFacts.wProcessorArchitecture == OS_ARCH_X64) return 43;
        if (stFacts.wProcessorArchitecture == OS_ARCH_ARM64) return 44;
        return 42;
    }
    // Catches a major version of 0 as well, before the exact matches. After these tests only 5 is
    // left.
    if (dwMajor <= 2) return OS_EDITION_UNKNOWN;
    if (dwMajor == 3) return 6;
    if (dwMajor == 4) return 7;
    if (dwMajor == 6) return ClassifyNt6(stFacts);

    // 5.x
    if (dwMinor == 0) {
        // Windows 2000. The workstation test comes first, so suite bits count only for servers,
        // and Datacenter again goes before Enterprise.
        if (stFacts.byProductType == VER_NT_WORKSTATION) return 8;
        if (HasSuite(stFacts, VER_SUITE_DATACENTER)) return 11;
        if (HasSuite(stFacts, VER_SUITE_ENTERPRISE)) return 10;
        return 9;
    }
    // Windows XP: the personal suite bit marks the Home edition.
    if (dwMinor == 1) return HasSuite(stFacts, VER_SUITE_PERSONAL) ? 12 : 13;
    if (dwMinor == 2) return ClassifyServer2003(stFacts);
    return OS_EDITION_UNKNOWN;
}

int ClassifyWin9x(const SOsFacts& stFacts)
{
    // Windows 95, 98 and ME are 4.0, 4.10 and 4.90. The second releases differ by a letter after a
    // leading blank in the service pack text: 4.0 with " B" gives 2, 4.10 with " A" gives 4.
    if (stFacts.dwMajorVersion != 4) return OS_EDITION_UNKNOWN;
    const wchar_t ch = stFacts.chServicePack2;
    if (stFacts.dwMinorVersion == 0) return (ch == L'C' || ch == L'B') ? 2 : 1;
    if (stFacts.dwMinorVersion == 10) return ch == L'A' ? 4 : 3;
    if (stFacts.dwMinorVersion == 90) return 5;
    return OS_EDITION_UNKNOWN;
}

PFN_RTL_GET_VERSION FindRtlGetVersion()
{
    // GetModuleHandleW adds no reference, so there is nothing to release. ntdll stays loaded as
    // long as the process, which keeps the returned pointer valid.
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    if (hNtdll == NULL) return NULL;
    return reinterpret_cast<PFN_RTL_GET_VERSION>(reinterpret_cast<void*>(GetProcAddress(hNtdll, "RtlGetVersion")));
}

// The native architecture where the system can tell it, so that a 32-bit process on a
// 64-bit system sees the system's architecture, not its own.
void GetNativeOrEmulatedSystemInfo(SYSTEM_INFO* pstInfo)
{
    typedef void(WINAPI * PFN_GET_NATIVE_SYSTEM_INFO)(SYSTEM_INFO*);
    HMODULE hKernel32 = GetModuleHandleW(L"kernel32.dll");
    PFN_GET_NATIVE_SYSTEM_INFO pfnNative =
        hKernel32 == NULL ? NULL
                          : reinterpret_cast<PFN_GET_NATIVE_SYSTEM_INFO>(
                                reinterpret_cast<void*>(GetProcAddress(hKernel32, "GetNativeSystemInfo")));
    // GetNativeSystemInfo is absent before Windows XP; GetSystemInfo is then the only source.
    if (pfnNative != NULL) {
        pfnNative(pstInfo);
    } else {
        GetSystemInfo(pstInfo);
    }
}

}  // namespace

// QueryOSInfo reaches the system only through such a table, so another source can be passed in its
// place. The second entry is a finder, not the routine itself, so RtlGetVersion is looked up only
// when it is wanted.
const SOsInfoSource g_stSystemOsInfoSource = {
    GetVersionExW,
    FindRtlGetVersion,
    GetNativeOrEmulatedSystemInfo,
    GetSystemMetrics,
};

BOOL IsOsEdition64Bit(int nEdition)
{
    for (int nCode : g_naOsEdition64Bit) {
        if (nCode == nEdition) return TRUE;
    }
    return FALSE;
}

// The platform has to be settled first because version numbers overlap: 4.0 is Windows NT 4.0,
// code 7, on one platform and Windows 95, code 1 or 2, on the other.
int ClassifyOsEdition(const SOsFacts& stFacts)
{
    if (stFacts.dwPlatformId == VER_PLATFORM_WIN32_NT) return ClassifyNt(stFacts);
    if (stFacts.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return ClassifyWin9x(stFacts);
    return OS_EDITION_UNKNOWN;
}

COSInfoEx::COSInfoEx()
    : m_bInitialized(FALSE),
      m_bIs64Bit(FALSE),
      m_nEdition(OS_EDITION_UNKNOWN),
      m_dwMajorVersion(0),
      m_dwMinorVersion(0),
      m_dwBuildNumber(0),
      m_dwServicePackMajor(0),
      m_dwServicePackMinor(0)
{
}

void COSInfoEx::QueryOSInfo(const SOsInfoSource& stSource)
{
    if (m_bInitialized) return;
    // Set before the work, so a query that fails is not repeated: the object then stays at zeros
    // and the unknown edition.
    m_bInitialized = TRUE;

    OSVERSIONINFOEXW stVersion;
    memset(&stVersion, 0, sizeof(stVersion));
    stVersion.dwOSVersionInfoSize = OS_VERSION_RECORD_EX_BYTES;
    // The cast works because the longer record begins with the fields of the shorter one; the size
    // field says which of them is passed.
    BOOL bVersionKnown = stSource.pfnGetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&stVersion));
    if (!bVersionKnown) {
        // Cleared again since the failed call may have written to it. With the shorter record the
        // suite mask, product type and service pack numbers stay zero.
        memset(&stVersion, 0, sizeof(stVersion));
        stVersion.dwOSVersionInfoSize = OS_VERSION_RECORD_BYTES;
        bVersionKnown = stSource.pfnGetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&stVersion));
        // Whatever a failed call left behind, an unknown version reads as all zeros.
        if (!bVersionKnown) memset(&stVersion, 0, sizeof(stVersion));
    }

    // From Windows 8.1 on, GetVersionExW may report an older version than the real one.
    if (stVersion.dwMajorVersion >= 6) {
        // A program without a Windows 10 manifest entry is told 6.2 there, which would be classed
        // as Windows 8. RtlGetVersion gives 10.0, and the code becomes 42, 43 or 44.
        PFN_RTL_GET_VERSION pfnRtlGetVersion = stSource.pfnFindRtlGetVersion();
        if (pfnRtlGetVersion != NULL) {
            OSVERSIONINFOEXW stTrue;
            memset(&stTrue, 0, sizeof(stTrue));
            stTrue.dwOSVersionInfoSize = OS_VERSION_RECORD_EX_BYTES;
            // Zero is STATUS_SUCCESS. If the call fails, the values from GetVersionExW stay in
            // use.
            if (pfnRtlGetVersion(&stTrue) == 0) {
                stVersion.dwMajorVersion = stTrue.dwMajorVersion;
                stVersion.dwMinorVersion = stTrue.dwMinorVersion;
                stVersion.dwBuildNumber = stTrue.dwBuildNumber;
                stVersion.dwPlatformId = stTrue.dwPlatformId;
                stVersion.wServicePackMajor = stTrue.wServicePackMajor;
                stVersion.wServicePackMinor = stTrue.wServicePackMinor;
                stVersion.wSuiteMask = stTrue.wSuiteMask;
                stVersion.wProductType = stTrue.wProductType;
                // The text is taken over as well, so that all fields describe the same system.
                CopyStringCut(stVersion.szCSDVersion, SERVICE_PACK_TEXT_MAX_CHARS + 1, stTrue.szCSDVersion);
            }
        }
    }

    m_dwMajorVersion = stVersion.dwMajorVersion;
    m_dwMinorVersion = stVersion.dwMinorVersion;
    m_dwBuildNumber = stVersion.dwBuildNumber;
    m_dwServicePackMajor = stVersion.wServicePackMajor;
    m_dwServicePackMinor = stVersion.wServicePackMinor;

    // The members above have already been set to zeros by now. The architecture is not asked for,
    // since without a version it could not lead to an edition.
    if (!bVersionKnown) {
        m_bIs64Bit = FALSE;
        m_nEdition = OS_EDITION_UNKNOWN;
        return;
    }

    SYSTEM_INFO stSystem;
    memset(&stSystem, 0, sizeof(stSystem));
    stSource.pfnGetNativeSystemInfo(&stSystem);

    SOsFacts stFacts;
    stFacts.dwPlatformId = stVersion.dwPlatformId;
    stFacts.dwMajorVersion = stVersion.dwMajorVersion;
    stFacts.dwMinorVersion = stVersion.dwMinorVersion;
    stFacts.byProductType = stVersion.wProductType;
    stFacts.wSuiteMask = stVersion.wSuiteMask;
    stFacts.wProcessorArchitecture = stSystem.wProcessorArchitecture;
    // The second character, where Windows 95 and 98 put their release letter. On NT systems it is
    // just part of a text such as "Service Pack 1", and ClassifyNt does not read it.
    stFacts.chServicePack2 = stVersion.szCSDVersion[1];
    // Non-zero only on Windows Server 2003 R2; ClassifyServer2003 is its sole reader.
    stFacts.nServerR2Metric = stSource.pfnGetSystemMetrics(SM_SERVERR2);

    m_nEdition = ClassifyOsEdition(stFacts);
    // Must follow the line above, because the flag is looked up from the edition: 41 gives TRUE,
    // 40 gives FALSE.
    m_bIs64Bit = IsOsEdition64Bit(m_nEdition);
}

const COSInfoEx& ProcessOsInfo()
{
    // After the first call this costs only a test of the flag, so callers can ask each time
    // instead of keeping the result.
    g_clsProcessOsInfo.QueryOSInfo();
    return g_clsProcessOsInfo;
}
