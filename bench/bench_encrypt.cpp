// The encryption request round trip: zmrIFF02 on a 1 MiB file, with the agent stand-in
// answering at once, against CopyFileW of the same file. Beyond the copy, the request
// costs the file-in-use event, the agent's objects, the slot, the reply event and the
// agent's turn. The first figure leaves the file alone on the agent's side, so that it
// measures the library and the channel; the second adds the stand-in's rewrite of the file.
#include "BenchRatio.h"
#include "support/AgentSim.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <string>

namespace {

const size_t FILE_BYTES = 1024 * 1024;
const int CALLS = 10;

// zmrIFF02 against CopyFileW, with a stand-in started with the given options; 0 on failure.
double MeasureRoundTrip(const zedtest::ZedDll& dll, const std::wstring& agentOptions, const std::wstring& src,
                        const std::wstring& dir)
{
    std::wstring dst = dir + L"\\encrypted.doc", copy = dir + L"\\copy.doc";
    zedtest::CAgentSim clsAgent;
    DWORD dwStatus = 0;
    if (!clsAgent.Start(agentOptions) || dll.pfnIFF02(src.c_str(), dst.c_str(), &dwStatus) != 1) {
        fprintf(stderr, "bench_encrypt: no stand-in or no answer (status %lu)\n", dwStatus);
        return 0.0;
    }
    // The stand-in's lines of all rounds (some 20 KB) fit into its pipe: nothing is read meanwhile.
    volatile int nSink = 0;
    return MeasureRatio(
        CALLS, [&] { nSink = nSink + dll.pfnIFF02(src.c_str(), dst.c_str(), &dwStatus); },
        [&] { nSink = nSink + CopyFileW(src.c_str(), copy.c_str(), FALSE); });
}

}  // namespace

int wmain()
{
    zedtest::ResetDeRuz();  // no INI: Debug is off
    std::wstring dir = zedtest::ScratchDir(L"bench_encrypt");
    std::wstring src = dir + L"\\attachment.doc";
    std::string content(FILE_BYTES, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 4096);
    zedtest::WriteBytes(src, content);

    zedtest::ZedDll dll;
    if (!dll.Load()) {
        fprintf(stderr, "bench_encrypt: the DLL did not load\n");
        return 1;
    }
    double dChannel = MeasureRoundTrip(dll, L"--serve --no-encrypt", src, dir);
    double dEncrypted = MeasureRoundTrip(dll, L"--serve", src, dir);
    if (dChannel == 0.0 || dEncrypted == 0.0) return 1;
    PrintRatio("zmrIFF02 on 1 MiB, answered at once / CopyFileW of it", dChannel, "<= 1.2");
    PrintRatio("the same with the stand-in's rewrite of the file", dEncrypted, "none: the agent's work");
    zedtest::ResetDeRuz();
    return 0;
}
