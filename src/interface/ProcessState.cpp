#include "interface/ProcessState.h"

#include "common/HostProcessName.h"
#include "common/Log.h"
#include "common/ProcessObject.h"
#include "interface/CallLock.h"
#include "interface/MarkerEvents.h"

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
        // The companion library, the policy lists and the extension list. At process end
        // they are left to the system: no FreeLibrary and no heap frees then.
        ReleaseProcessObjects();
    }
    CallLockDelete();
}
