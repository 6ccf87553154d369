/*
 * Wraps one critical section, which must be initialized before the first CCallLockScope and
 * deleted only after the last has ended.
 */
#include "interface/CallLock.h"

namespace {

CRITICAL_SECTION g_csCallLock;

}  // namespace

void CallLockInitialize()
{
    InitializeCriticalSection(&g_csCallLock);
}

void CallLockDelete()
{
    DeleteCriticalSection(&g_csCallLock);
}

CCallLockScope::CCallLockScope()
{
    EnterCriticalSection(&g_csCallLock);
}

CCallLockScope::~CCallLockScope()
{
    LeaveCriticalSection(&g_csCallLock);
}
