// A host process that writes the log from several threads at once through the DLL.
//   logload THREADS CALLS PATH
// Each thread calls zmrIFF01 on PATH CALLS times; every call writes its records when Debug
// is on. Prints "calls N" and exits with 0 once all threads are done.
#include "support/ZedDll.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) return 2;
    const int nThreads = _wtoi(argv[1]), nCalls = _wtoi(argv[2]);
    const std::wstring path = argv[3];
    zedtest::ZedDll dll;
    if (nThreads < 1 || nCalls < 1 || !dll.Load()) return 3;

    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < nCalls; ++i) dll.pfnIFF01(path.c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();
    printf("calls %d\n", nThreads * nCalls);
    return 0;
}
