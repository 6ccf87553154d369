// zmrIFF01 on a header file against the system calls it makes, made directly with the
// descriptor built from SIDs known in advance; and a LOG_INFO call with Debug off against
// an empty call.
#include "BenchRatio.h"
#include "FloorCalls.h"
#include "agent/EventSecurity.h"
#include "common/Log.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <string>

namespace {

const int CALLS = 4000;

// What the header check costs at the least: open, size, mapping, view, read, unmap, close.
int DirectHeaderRead(const wchar_t* pszPath)
{
    HANDLE hFile = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0xA6,
                               NULL);
    if (hFile == INVALID_HANDLE_VALUE) return 0;
    DWORD dwHigh = 0;
    GetFileSize(hFile, &dwHigh);
    HANDLE hMap = CreateFileMappingW(hFile, NULL, PAGE_READONLY, 0, 43, NULL);
    int nResult = 0;
    if (hMap != NULL) {
        const volatile char* pView = static_cast<const char*>(MapViewOfFile(hMap, FILE_MAP_READ, 0, 0, 43));
        if (pView != NULL) {
            nResult = pView[0] == '<';
            UnmapViewOfFile(const_cast<char*>(pView));
        }
        CloseHandle(hMap);
    }
    CloseHandle(hFile);
    return nResult;
}

// The same call shape as WriteLog, doing nothing.
__attribute__((noinline)) void EmptyCall(int, const wchar_t*, ...) { __asm__ volatile(""); }

}  // namespace

int wmain()
{
    zedtest::ResetDeRuz();  // no INI: Debug is off
    std::wstring dir = zedtest::ScratchDir(L"bench_iff01");
    std::wstring file = dir + L"\\protected.doc";
    zedtest::WriteBytes(file, "<## ZEMRA DRM FILE - VER1.00 ##>" + std::string(4096, 'p'));

    zedtest::ZedDll dll;
    if (!dll.Load() || dll.pfnIFF01(file.c_str()) != 1) {
        fprintf(stderr, "bench_iff01: the DLL did not load or did not recognise the header\n");
        return 1;
    }
    CEventSecurity clsKnownSids;  // the user's SID read once, before the rounds
    if (clsKnownSids.Build() != EVSEC_OK) {
        fprintf(stderr, "bench_iff01: no descriptor (error %lu)\n", GetLastError());
        return 1;
    }
    volatile int nSink = 0;
    double dIff01 = MeasureRatio(
        CALLS, [&] { nSink = nSink + dll.pfnIFF01(file.c_str()); },
        [&] {
            HANDLE hEvent = zedbench::FloorFileInUseEvent(L"protected.doc", clsKnownSids);
            nSink = nSink + (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES);
            nSink = nSink + DirectHeaderRead(file.c_str());
            CloseHandle(hEvent);
        });
    PrintRatio("zmrIFF01 per call / its system-call floor", dIff01, "<= 1.05");

    WriteLog(LOG_INFO, L"loads the configuration");  // the first call reads the INI
    void (*volatile pfnEmpty)(int, const wchar_t*, ...) = EmptyCall;
    double dLog = MeasureRatio(
        CALLS * 100, [&] { WriteLog(LOG_INFO, L"bench %d", 1); }, [&] { pfnEmpty(LOG_INFO, L"bench %d", 1); });
    PrintRatio("LOG_INFO with Debug off / an empty call", dLog, "close to 1");
    zedtest::ResetDeRuz();
    return 0;
}
