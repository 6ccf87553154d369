// Which Windows edition the library runs on: one code from 0 to 44, the version numbers,
// and whether the edition is a 64-bit one.
#pragma once

#include <windows.h>

const int OS_EDITION_COUNT = 45;
const int OS_EDITION_UNKNOWN = 0;
const int OS_EDITION_WINDOWS_VISTA = 28;  // this and every higher code are Vista or later

struct SOsEditionName {
    int nEdition;
    const wchar_t* pszShortName;
    const wchar_t* pszLongName;
};

// One row per code, in code order.
extern const SOsEditionName g_staOsEditionNames[OS_EDITION_COUNT];

// 1 for the codes of 64-bit editions.
BOOL IsOsEdition64Bit(int nEdition);

// What the classification looks at, as the system reports it.
struct SOsFacts {
    DWORD dwPlatformId;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    BYTE byProductType;  // VER_NT_WORKSTATION (1) or a server type
    WORD wSuiteMask;
    WORD wProcessorArchitecture;  // native architecture: 0 x86, 6 IA64, 9 x64, 12 ARM64
    wchar_t chServicePack2;       // the second character of the service pack text
    int nServerR2Metric;          // GetSystemMetrics(SM_SERVERR2)
};

// The edition code of a system with these facts.
int ClassifyOsEdition(const SOsFacts& stFacts);

typedef LONG(WINAPI* PFN_RTL_GET_VERSION)(OSVERSIONINFOEXW*);

// The system calls behind QueryOSInfo; tests put their own in place.
struct SOsInfoSource {
    BOOL(WINAPI* pfnGetVersionExW)(OSVERSIONINFOW*);
    PFN_RTL_GET_VERSION (*pfnFindRtlGetVersion)();  // the routine of the loaded ntdll, or null
    void (*pfnGetNativeSystemInfo)(SYSTEM_INFO*);   // falls back to GetSystemInfo where needed
    int(WINAPI* pfnGetSystemMetrics)(int);
};

// The real system calls.
extern const SOsInfoSource g_stSystemOsInfoSource;

class COSInfoEx {
public:
    COSInfoEx();
    virtual ~COSInfoEx() {}

    // Fills the object on its first call; later calls change nothing.
    void QueryOSInfo(const SOsInfoSource& stSource = g_stSystemOsInfoSource);

    BOOL m_bInitialized;
    BOOL m_bIs64Bit;
    int m_nEdition;
    DWORD m_dwMajorVersion;
    DWORD m_dwMinorVersion;
    DWORD m_dwBuildNumber;
    DWORD m_dwServicePackMajor;
    DWORD m_dwServicePackMinor;
};

// The process's own classification, made on the first call: the system does not change
// while a process runs. Used under the call lock.
const COSInfoEx& ProcessOsInfo();
