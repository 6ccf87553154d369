// What the stand-in learns about the process behind a slot from the slot's reply event name,
// and how it reaches that process's reply event from another session.
#pragma once

#include <windows.h>

#include <string>

// The requester's process id, when the name is exactly one that the library makes for this
// slot (prefix, process id, thread id, tick count and slot number); 0 otherwise. Any user
// can write into the area, so a name of any other form is not trusted.
DWORD RequesterOfReplyEvent(const std::wstring& replyEvent, DWORD dwSlot);

// True only when the process has certainly ended: a process that cannot be opened for
// another reason than its absence counts as running.
bool HasProcessEnded(DWORD dwProcessId);

// The stand-in's own session id: dwOwnSession when bOverride, else the process's own.
DWORD OwnSessionId(bool bOverride, DWORD dwOwnSession);

// Opens the reply event with EVENT_MODIFY_STATE. The library creates it without a prefix,
// in the local namespace of the requester's session; a service in session 0 resolves such a
// name in the global namespace and would not find it. So when the requester's session
// (ProcessIdToSessionId) differs from dwOwnSession, the event is opened in that session's
// object directory, \Sessions\<N>\BaseNamedObjects (session 0's is \BaseNamedObjects),
// and by its plain name when that fails. *pOpenedAs receives the name that was opened.
HANDLE OpenReplyEvent(DWORD dwRequester, const std::wstring& replyEvent, DWORD dwOwnSession, std::wstring* pOpenedAs);
