// zmrIFF01 on a header file against the system calls it makes, made directly with the
// descriptor built from SIDs known in advance; a LOG_INFO call with Debug off against an
// empty call; and, in a process of its own with Debug on (the switch is read once per
// process), a written record against one open, write and close of the same bytes, and the
// record throughput of 8 threads against one.
#include "BenchRatio.h"
#include "FloorCalls.h"
#include "agent/EventSecurity.h"
#include "common/Log.h"
#include "common/LogFormat.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <string>
#include <thread>
#include <vector>

namespace {

const int CALLS = 4000;

// What the header check costs at the least: open, size, mapping, view, read, unmap, close.
int DirectHeaderRead(const wchar_t* pszPath)
{
    HANDLE hFile =
        CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0xA6, NULL);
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
__attribute__((noinline)) void EmptyCall(int, const wchar_t*, ...)
{
    __asm__ volatile("");
}

// A record as the log writes it, against an append of the same bytes: open, write, close.
// Then one thread writing records against 8 threads writing as many in all.
int MeasureWrittenRecords()
{
    zedtest::ResetDeRuz();
    zedtest::WriteDebugIni(L"1");
    SetLogModuleName(L"ZEDED4ED");
    WriteLog(LOG_INFO, L"bench record %d", 0);  // the first call reads the INI
    std::vector<std::wstring> files = zedtest::LogFiles();
    if (files.size() != 1) {
        fprintf(stderr, "bench_iff01: no log file was written with Debug on\n");
        return 1;
    }
    const std::string record = zedtest::ReadBytes(files[0]);
    const std::wstring direct = zedtest::ScratchDir(L"bench_log") + L"\\direct.log";
    SBenchRatio stRecord = MeasureRatio(
        CALLS, [&] { WriteLog(LOG_INFO, L"bench record %d", 0); },
        [&] {
            HANDLE hFile = CreateFileW(direct.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            DWORD cbWritten = 0;
            WriteFile(hFile, record.data(), static_cast<DWORD>(record.size()), &cbWritten, NULL);
            CloseHandle(hFile);
        });
    PrintRatio("written record (Debug on) / open, append, close directly", stRecord, "<= 1.15");
    // The same, the baseline taking the append range as every writer of the log does.
    SBenchRatio stRanged = MeasureRatio(
        CALLS, [&] { WriteLog(LOG_INFO, L"bench record %d", 0); },
        [&] {
            HANDLE hFile = CreateFileW(direct.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            OVERLAPPED stRange = {};
            stRange.OffsetHigh = LOG_APPEND_RANGE_OFFSET_HIGH;
            LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOG_APPEND_RANGE_BYTES, 0,
                       &stRange);
            SetFilePointer(hFile, 0, NULL, FILE_END);
            DWORD cbWritten = 0;
            WriteFile(hFile, record.data(), static_cast<DWORD>(record.size()), &cbWritten, NULL);
            UnlockFileEx(hFile, 0, LOG_APPEND_RANGE_BYTES, 0, &stRange);
            CloseHandle(hFile);
        });
    PrintRatio("written record / the same with the range lock, directly", stRanged, "information");

    const int THREADS = 8, RECORDS = CALLS / 4;
    auto fnWrite = [](int nRecords) {
        for (int i = 0; i < nRecords; ++i) WriteLog(LOG_INFO, L"bench record %d", i);
    };
    SBenchRatio stThroughput = MeasureRatio(
        1, [&] { fnWrite(THREADS * RECORDS); },
        [&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < THREADS; ++t) threads.emplace_back(fnWrite, RECORDS);
            for (std::thread& thread : threads) thread.join();
        },
        3);
    PrintRatio("records per second, 8 threads / 1 thread", stThroughput, "information");
    zedtest::ResetDeRuz();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc > 1 && wcscmp(argv[1], L"--written-records") == 0) return MeasureWrittenRecords();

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
    SBenchRatio stIff01 = MeasureRatio(
        CALLS, [&] { nSink = nSink + dll.pfnIFF01(file.c_str()); },
        [&] {
            HANDLE hEvent = zedbench::FloorFileInUseEvent(L"protected.doc", clsKnownSids);
            nSink = nSink + (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES);
            nSink = nSink + DirectHeaderRead(file.c_str());
            CloseHandle(hEvent);
        });
    PrintRatio("zmrIFF01 per call / its system-call floor", stIff01, "<= 1.05");

    WriteLog(LOG_INFO, L"loads the configuration");  // the first call reads the INI
    void (*volatile pfnEmpty)(int, const wchar_t*, ...) = EmptyCall;
    SBenchRatio stLog = MeasureRatio(
        CALLS * 100, [&] { WriteLog(LOG_INFO, L"bench %d", 1); }, [&] { pfnEmpty(LOG_INFO, L"bench %d", 1); });
    PrintRatio("LOG_INFO with Debug off / an empty call", stLog, "close to 1");
    zedtest::ResetDeRuz();

    zedtest::ProcessResult r = zedtest::RunProgram(L"bench_iff01.exe", L"--written-records", 600000);
    fputs(r.output.c_str(), stdout);
    return r.dwExitCode == 0 ? 0 : 1;
}
