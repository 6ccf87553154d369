// File-in-use events: a named event whose existence tells the agent that this process is
// handling a file. The library creates, holds and closes it; it never signals or waits on it.
#pragma once

#include "agent/EventSecurity.h"

#include <windows.h>

// Capacity of the buffer the event's name is built in.
const size_t FILE_IN_USE_NAME_CCH = MAX_PATH;

// The event's name for a file: "FIE@" process id "_" and the file's name with its
// extension, cut to 31 characters (empty when the path has no final component). A null
// path gives an empty text and 0.
BOOL FormatFileInUseEventName(DWORD dwProcessId, const wchar_t* pszPath, wchar_t* pszName);

// Creates this process's event for the file and stores its handle in *phSlot: 1 then, 0
// when nothing was created (the slot is left as it was). The caller owns the handle.
BOOL CreateFileInUseEvent(const wchar_t* pszPath, HANDLE* phSlot);

// An auto-reset, non-signalled event that the agent's side can open, with the given
// security; an event that already exists is opened as it is. Null on failure.
HANDLE CreateEventForEveryone(const wchar_t* lpszEventName, CEventSecurity& clsSecurity = ProcessEventSecurity());

// Gives the kernel object that hObject holds the low integrity label, on Windows Vista and
// later; 1 when set. The label goes through the handle, so it cannot reach another object
// of the same name; lpszMapName is the object's name, for the checks and messages.
BOOL SetLowLabelToObject(const wchar_t* lpszMapName, HANDLE hObject);

// As SetLowLabelToObject, without any check of the name or the system and without logging.
void SetLowLabelSilently(HANDLE hObject);
