#include "interface/ProcessState.h"

#include "common/HostProcessName.h"
#include "common/Log.h"
#include "interface/CallLock.h"

void OnProcessAttach()
{
    SetLogModuleName(L"ZEDED4ED");
    ReadHostProcessName();
    CallLockInitialize();
}

void OnProcessDetach()
{
    CallLockDelete();
}
