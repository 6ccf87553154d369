// The encryption request channel: a copy of a file, and a request to the agent, through a
// slot of its request area, to encrypt that copy; then the wait for the agent's answer.
#pragma once

#include "agent/AgentContract.h"
#include "agent/EventSecurity.h"
#include "common/IfStatus.h"

#include <windows.h>

// Capacity of the buffer the reply event's name is built in.
const size_t REPLY_EVENT_NAME_CCH = MAX_PATH;

// The reply event's name: the prefix, then the process id, thread id, tick count and slot,
// each as a signed decimal number. At most 48 characters; 0 only when it does not fit.
BOOL FormatReplyEventName(DWORD dwProcessId, DWORD dwThreadId, DWORD dwTick, DWORD dwSlot, wchar_t* lpszEventName);

// How many tick values, from the current one on, a reply event's name may take while an
// event of that name exists; then the request gives up.
const DWORD REPLY_EVENT_NAME_TRIES = 8;

// Copies the source over the destination and has the agent encrypt the copy, waiting up to
// dwPlaceWaitMs in all for the request mutex and, when all slots are taken, for a free one,
// then up to dwReplyWaitMs for the agent's answer; the reply event gets clsSecurity's
// descriptor. In this order: IFERR_INVALID_PARAM for a missing path or two equal texts,
// IFERR_FILE_NOT_FOUND, IFERR_AGENT_MISSING, IFERR_FAILED for a host in an app container,
// then IFERR_INVALID_PARAM for a destination whose full path is longer than its slot holds,
// that names a device or the source's own file (nothing copied for any of these); after the
// copy IFERR_FAILED or IFERR_ENCRYPT_FAILED, or IFERR_SUCCESS. The slot gets the
// destination's full path. Once copied, the plain copy stays at the destination whatever
// happens next. A slot is handed to the agent only with its reply event in place; on any
// failure after the claim the slot is free again and the agent is not told; while it waits
// for a slot, the area is not written. Allocates nothing.
IfStatus SUB_EncryptFile(const wchar_t* lpszSource, const wchar_t* lpszDestination,
                         DWORD dwReplyWaitMs = AGENT_REPLY_WAIT_MS, DWORD dwPlaceWaitMs = AGENT_FREE_SLOT_WAIT_MS,
                         CEventSecurity& clsSecurity = ProcessEventSecurity());
