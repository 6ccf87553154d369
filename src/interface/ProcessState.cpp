#include "interface/ProcessState.h"

#include "common/HostProcessName.h"
#include "common/Log.h"
#include "interface/CallLock.h"
#include "interface/EventSlot.h"

void OnProcessAttach()
{
    SetLogModuleName(L"ZEDED4ED");
    ReadHostProcessName();
    CallLockInitialize();
}

void OnProcessDetach(bool bProcessEnding)
{
    if (!bProcessEnding) {
        CloseEventSlot(&g_hCallEventSlot);
        CloseEventSlot(&g_hMarkerEventSlot);
    }
    CallLockDelete();
}
