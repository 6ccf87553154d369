// The process-wide lock that lets one export run at a time.
#pragma once

#include <windows.h>

void CallLockInitialize();
void CallLockDelete();

// Holds the call lock for its scope.
class CCallLockScope {
public:
    CCallLockScope();
    ~CCallLockScope();
    CCallLockScope(const CCallLockScope&) = delete;
    CCallLockScope& operator=(const CCallLockScope&) = delete;
};
