// A host process that writes the log from several threads at once through the DLL.
//   logload THREADS CALLS PATH [EVENT LATER_CALLS]
// Each thread calls zmrIFF01 on PATH CALLS times; every call writes its records when Debug
// is on. With EVENT, each thread then waits (60 s at most) for that named event to be set
// and makes LATER_CALLS more calls. Prints "calls N" and exits with 0 once all threads are
// done, with 4 when a thread did not see the event.
#include "support/ZedDll.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 6) return 2;
    const int nThreads = _wtoi(argv[1]), nCalls = _wtoi(argv[2]);
    const int nLaterCalls = argc == 6 ? _wtoi(argv[5]) : 0;
    HANDLE hLater = argc == 6 ? OpenEventW(SYNCHRONIZE, FALSE, argv[4]) : NULL;
    if (argc == 6 && hLater == NULL) return 4;
    const std::wstring path = argv[3];
    zedtest::ZedDll dll;
    if (nThreads < 1 || nCalls < 1 || !dll.Load()) return 3;

    std::vector<std::thread> threads;
    volatile LONG cMissed = 0;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < nCalls; ++i) dll.pfnIFF01(path.c_str());
            if (hLater == NULL) return;
            if (WaitForSingleObject(hLater, 60000) != WAIT_OBJECT_0) {
                InterlockedIncrement(&cMissed);
                return;
            }
            for (int i = 0; i < nLaterCalls; ++i) dll.pfnIFF01(path.c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();
    if (hLater != NULL) CloseHandle(hLater);
    if (cMissed != 0) return 4;
    printf("calls %d\n", nThreads * (nCalls + nLaterCalls));
    return 0;
}
