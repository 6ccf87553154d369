// A structured-exception guard for code built without __try/__except.
#pragma once

#include <windows.h>

typedef void (*PFN_GUARDED_ROUTINE)(void* pContext);

// Runs pfnRoutine(pContext). When an exception with the code dwCatchCode is raised inside
// it, the routine is abandoned and 0 comes back; every other exception passes on to outer
// handlers untouched. Returns 1 when the routine ran to its end.
BOOL RunGuarded(DWORD dwCatchCode, PFN_GUARDED_ROUTINE pfnRoutine, void* pContext);
