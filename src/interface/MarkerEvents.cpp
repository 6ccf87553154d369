#include "interface/MarkerEvents.h"

#include "common/Handles.h"

HANDLE g_hCallEventSlot = NULL;
HANDLE g_hMarkerEventSlot = NULL;

BOOL IsWithinMarkerWindow(DWORD dwTick, DWORD dwNow, DWORD dwWindowMs)
{
    const DWORD dwElapsed = dwNow - dwTick;  // unsigned: wraps with the tick count
    return dwElapsed <= dwWindowMs;
}

void CloseEventSlot(HANDLE* phSlot)
{
    if (CHandle::IsHeld(*phSlot)) CloseHandle(*phSlot);
    *phSlot = NULL;
}
