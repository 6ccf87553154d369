// The objects through which the load benchmark starts its hosts together: each host sets its
// own event once it has loaded the DLL, and starts its requests when the start event is set;
// when the benchmark calls the crowd off, it sets the call-off event before the start event.
#pragma once

#include <windows.h>

constexpr wchar_t LOAD_HOSTS_GO_EVENT[] = L"ZedBench.LoadHosts.Go";
constexpr wchar_t LOAD_HOSTS_CALLED_OFF_EVENT[] = L"ZedBench.LoadHosts.CalledOff";
// A loaded host waits this long at most for the start: the benchmark always sets the start
// event, after the whole crowd has loaded or once it calls it off; the bound only keeps a
// host from outliving a benchmark that died.
constexpr DWORD LOAD_HOSTS_GO_WAIT_MS = 3600000;

// What a host ends with besides 0.
enum LoadHostExit {
    LOADHOST_BAD_ARGUMENTS = 2,
    LOADHOST_DLL_NOT_LOADED = 3,
    LOADHOST_NO_BENCH_OBJECTS = 4,  // the start or call-off event, or its own loaded event
    LOADHOST_NO_START = 5,          // called off, or no start within LOAD_HOSTS_GO_WAIT_MS
};
