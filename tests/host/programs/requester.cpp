// A host process that asks for many encryptions at once through the DLL, as a mail client
// does that sends attachments from several windows.
//   requester THREADS REQUESTS SRC DSTDIR
// Each thread t calls zmrIFF02 REQUESTS times, copying SRC to DSTDIR\t<t>_r<i>.doc, and
// checks each answered copy against the stand-in's encryption of SRC. Prints a line for
// every request that went wrong, then "answered N of M"; exits with 0 when all went right.
#include "support/RequestChannel.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) return 2;
    const int nThreads = _wtoi(argv[1]), nRequests = _wtoi(argv[2]);
    const std::wstring source = argv[3], dstDir = argv[4];
    zedtest::ZedDll dll;
    if (nThreads < 1 || nRequests < 1 || !dll.Load()) return 3;

    const std::string expected = zedtest::StandInEncrypted(zedtest::ReadBytes(source));
    std::atomic<int> nAnswered(0);
    std::mutex lockOutput;
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < nRequests; ++i) {
                std::wstring name = L"t" + std::to_wstring(t) + L"_r" + std::to_wstring(i) + L".doc";
                std::wstring dst = dstDir + L"\\" + name;
                DWORD dwStatus = 0xDEADBEEF;
                int nResult = dll.pfnIFF02(source.c_str(), dst.c_str(), &dwStatus);
                bool bRight = nResult == 1 && dwStatus == 0 && zedtest::ReadBytes(dst) == expected;
                if (bRight) {
                    ++nAnswered;
                    continue;
                }
                std::lock_guard<std::mutex> guard(lockOutput);
                printf("%s: result %d status %lu%s\n", zedtest::Narrow(name).c_str(), nResult, dwStatus,
                       nResult == 1 ? ", wrong content" : "");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    printf("answered %d of %d\n", nAnswered.load(), nThreads * nRequests);
    return nAnswered == nThreads * nRequests ? 0 : 1;
}
