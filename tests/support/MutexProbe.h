// Whether a named mutex is free, asked from a thread of its own, so that what the calling
// thread owns does not count.
#pragma once

#include <windows.h>

namespace zedtest {

// The result of a zero wait for the mutex on a new thread (WAIT_OBJECT_0, WAIT_ABANDONED,
// WAIT_TIMEOUT), which gives the mutex back at once when it got it; WAIT_FAILED when the
// mutex cannot be opened.
DWORD ProbeMutexFromOtherThread(const wchar_t* pszName);

}  // namespace zedtest
