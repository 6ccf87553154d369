// The file-in-use markers the exports hold, and the window within which a marker may be
// opened or closed. Each handle variable is an "event slot", a place for one marker's
// handle; it has nothing to do with the request area's slots.
#pragma once

#include <windows.h>

// Longest time, in milliseconds, from the caller's tick to a marker call.
const DWORD MARKER_WINDOW_MS = 3000;

// 1 when no more than dwWindowMs have passed from dwTick to dwNow, both GetTickCount
// values. The difference wraps, so a tick taken after dwNow counts as long past.
BOOL IsWithinMarkerWindow(DWORD dwTick, DWORD dwNow, DWORD dwWindowMs = MARKER_WINDOW_MS);

// The file-in-use event held for the length of one zmrIFF01, zmrIFF02 or zmrIFF05 call.
extern HANDLE g_hCallEventSlot;

// The marker opened by zmrIFF03 and closed by zmrIFF04; it outlives the call that opened it.
extern HANDLE g_hMarkerEventSlot;

// Closes the handle a slot holds, if any, and empties the slot.
void CloseEventSlot(HANDLE* phSlot);
