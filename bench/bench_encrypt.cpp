// The encryption request round trip: zmrIFF02 through the DLL, with the agent stand-in
// answering at once without touching the file, against the floor of one request made
// directly (FloorRequest: the same system calls, the descriptor built in advance), for a
// file of 1 MiB and one of 32 MiB. Nothing but the copy may touch the data, so the 32 MiB
// ratio should stay near 1. CopyFileW of the file stands beside them as information, and
// so does the stand-in's rewrite of the file, which adds the agent's own work.
#include "BenchRatio.h"
#include "FloorCalls.h"
#include "common/HostProcessName.h"
#include "support/AgentSim.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <string>

namespace {

const size_t SMALL_FILE_BYTES = 1024 * 1024;
const size_t LARGE_FILE_BYTES = 32 * 1024 * 1024;
const DWORD FLOOR_WAIT_MS = 60000;

struct SRoundTrip {
    SBenchRatio stToFloor;
    SBenchRatio stToCopy;
};

std::wstring WriteSource(const std::wstring& dir, const wchar_t* pszName, size_t cbFile)
{
    std::wstring path = dir + L"\\" + pszName;
    std::string content(cbFile, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 4096);
    zedtest::WriteBytes(path, content);
    return path;
}

// zmrIFF02 against the floor and against CopyFileW, with a stand-in started with the given
// options; false on a failure, which is reported.
bool MeasureRoundTrip(const zedtest::ZedDll& dll, const std::wstring& agentOptions, const std::wstring& src,
                      const std::wstring& dir, int nCalls, bool bFloor, SRoundTrip* pResult)
{
    std::wstring dst = dir + L"\\encrypted.doc", floorDst = dir + L"\\floor.doc", copy = dir + L"\\copy.doc";
    zedtest::CAgentSim clsAgent;
    DWORD dwStatus = 0;
    CEventSecurity clsKnownSids;  // the user's SID read once, before the rounds
    if (!clsAgent.Start(agentOptions) || dll.pfnIFF02(src.c_str(), dst.c_str(), &dwStatus) != 1 ||
        clsKnownSids.Build() != EVSEC_OK || !zedbench::FloorRequest(src, floorDst, clsKnownSids, FLOOR_WAIT_MS)) {
        fprintf(stderr, "bench_encrypt: no stand-in, no answer or no floor (status %lu)\n", dwStatus);
        return false;
    }
    // The stand-in's lines of all rounds fit into its pipe: nothing is read meanwhile.
    volatile int nSink = 0;
    auto fnSubject = [&] { nSink = nSink + dll.pfnIFF02(src.c_str(), dst.c_str(), &dwStatus); };
    if (bFloor) {
        pResult->stToFloor = MeasureRatio(nCalls, fnSubject, [&] {
            nSink = nSink + zedbench::FloorRequest(src, floorDst, clsKnownSids, FLOOR_WAIT_MS);
        });
    }
    clsAgent.Output();  // empties its pipe between the measurements
    pResult->stToCopy =
        MeasureRatio(nCalls, fnSubject, [&] { nSink = nSink + CopyFileW(src.c_str(), copy.c_str(), FALSE); });
    return true;
}

}  // namespace

int wmain()
{
    zedtest::ResetDeRuz();  // no INI: Debug is off
    ReadHostProcessName();  // the floor's slot carries it as the library's does
    std::wstring dir = zedtest::ScratchDir(L"bench_encrypt");
    std::wstring small = WriteSource(dir, L"attachment.doc", SMALL_FILE_BYTES);
    std::wstring large = WriteSource(dir, L"large.doc", LARGE_FILE_BYTES);

    zedtest::ZedDll dll;
    if (!dll.Load()) {
        fprintf(stderr, "bench_encrypt: the DLL did not load\n");
        return 1;
    }
    SRoundTrip stSmall, stLarge, stEncrypted;
    if (!MeasureRoundTrip(dll, L"--serve --no-encrypt", small, dir, 10, true, &stSmall) ||
        !MeasureRoundTrip(dll, L"--serve --no-encrypt", large, dir, 3, true, &stLarge) ||
        !MeasureRoundTrip(dll, L"--serve", small, dir, 10, false, &stEncrypted))
        return 1;
    PrintRatio("zmrIFF02 on 1 MiB / the floor of one request", stSmall.stToFloor, "<= 1.10");
    PrintRatio("zmrIFF02 on 32 MiB / the same floor with its copy", stLarge.stToFloor, "<= 1.10");
    PrintRatio("zmrIFF02 on 1 MiB / CopyFileW of it", stSmall.stToCopy, "none: information");
    PrintRatio("zmrIFF02 on 32 MiB / CopyFileW of it", stLarge.stToCopy, "none: information");
    PrintRatio("zmrIFF02 on 1 MiB with the stand-in's rewrite / CopyFileW", stEncrypted.stToCopy,
               "none: the agent's work");
    zedtest::ResetDeRuz();
    return 0;
}
