// The system calls that the exports must make on this platform, made directly, for the
// benchmarks' floors: a library that knows its user builds the descriptor once.
#pragma once

#include "agent/EventSecurity.h"

#include <windows.h>

#include <string>

namespace zedbench {

// The file-in-use event of a file name with its two low-label passes through the handle,
// each loading advapi32 and looking up its routines as the library must. The caller
// closes the handle; null when the event could not be made.
HANDLE FloorFileInUseEvent(const wchar_t* pszFileName, CEventSecurity& clsSecurity);

// One encryption request, answered by a stand-in that serves the agent's objects: the
// source and agent-file tests, the test that the destination is neither a device nor the
// source (full paths, and what opens under both names), the copy and its attribute test, the file-in-use event with its
// labels, the three objects and the view, the claimed slot, the reply event, the signal and the wait for the answer.
// True when the answer came within dwWaitMs.
bool FloorRequest(const std::wstring& source, const std::wstring& destination, CEventSecurity& clsSecurity,
                  DWORD dwWaitMs);

}  // namespace zedbench
