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

// Copies the source over the destination and has the agent encrypt the copy, waiting up to
// dwReplyWaitMs for its answer; the reply event gets clsSecurity's descriptor.
// IFERR_SUCCESS, or IFERR_INVALID_PARAM (also for a destination longer than its slot
// holds), IFERR_FILE_NOT_FOUND, IFERR_AGENT_MISSING (nothing copied), IFERR_FAILED,
// IFERR_ENCRYPT_FAILED. Once copied, the plain copy stays at the destination whatever
// happens next. A slot is handed to the agent only with its reply event in place; on any
// failure after the claim the slot is free again and the agent is not told. Allocates nothing.
IfStatus SUB_EncryptFile(const wchar_t* lpszSource, const wchar_t* lpszDestination,
                         DWORD dwReplyWaitMs = AGENT_REPLY_WAIT_MS,
                         CEventSecurity& clsSecurity = ProcessEventSecurity());
