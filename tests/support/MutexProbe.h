// Whether a named mutex is free, asked from a thread of its own, so that what the calling
// thread owns does not count; and another process that holds one.
#pragma once

#include "common/Handles.h"

#include <windows.h>

#include <string>

namespace zedtest {

// The result of a zero wait for the mutex on a new thread (WAIT_OBJECT_0, WAIT_ABANDONED,
// WAIT_TIMEOUT), which gives the mutex back at once when it got it; WAIT_FAILED when the
// mutex cannot be opened.
DWORD ProbeMutexFromOtherThread(const wchar_t* pszName);

// mutexholder.exe (tests/host/programs), which takes the mutex and holds it for a while.
class CMutexHolder {
public:
    CMutexHolder() = default;
    ~CMutexHolder();  // ends the process when it still runs, and waits for it
    CMutexHolder(const CMutexHolder&) = delete;
    CMutexHolder& operator=(const CMutexHolder&) = delete;

    // Starts it and waits until it holds the mutex; false when it ends or does not hold it
    // within 30 s.
    bool Start(const std::wstring& name, DWORD dwHoldMs);
    // Waits for it to give the mutex back and end; false when it did not end with 0 in time.
    bool WaitForRelease(DWORD dwTimeoutMs);

private:
    CHandle m_hProcess;
};

}  // namespace zedtest
