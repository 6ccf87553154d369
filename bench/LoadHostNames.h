// The objects through which the load benchmark starts its hosts together: each host releases
// the semaphore once it has loaded the DLL, and starts its requests when the event is set.
#pragma once

#include <windows.h>

constexpr wchar_t LOAD_HOSTS_LOADED_SEMAPHORE[] = L"ZedBench.LoadHosts.Loaded";
constexpr wchar_t LOAD_HOSTS_GO_EVENT[] = L"ZedBench.LoadHosts.Go";
constexpr DWORD LOAD_HOSTS_GO_WAIT_MS = 300000;
