/* The request channel's constants as the model uses them: read by SPIN's preprocessor
 * (channel.pml includes this file) and by the unit test test_protocol_model.cpp, which
 * compares every value with src/agent/AgentContract.h and tools/agent-sim/AgentSimNames.h.
 * model/check-order compares the order of the steps below with the sources they name.
 * Only #define lines and comments: both languages must read it. */
#ifndef ZED_MODEL_CONSTANTS_H
#define ZED_MODEL_CONSTANTS_H

/* dwaSlotState: the library claims a free slot (ENC_SLOT_FREE, ENC_SLOT_CLAIMED); the agent
 * marks the slots it took with a state the library never writes (SLOT_TAKEN_BY_AGENT). */
#define M_SLOT_FREE 0
#define M_SLOT_CLAIMED 1
#define M_SLOT_TAKEN 2
/* dwaSlotStatus of a taken slot: 0 as the library writes it, then the agent's mark that the
 * copy is encrypted whole (SLOT_STATUS_ENCRYPTED). */
#define M_MARK_NONE 0
#define M_MARK_ENCRYPTED 1

/* The area has ENC_SLOT_COUNT slots; the model keeps M_MODEL_SLOTS of them, fewer than the
 * requests it makes, so that a full area is reached too (model/README.md says why that
 * suffices). */
#define M_AREA_SLOTS 50
#define M_MODEL_SLOTS 2
/* A host's reply event names take this many tick counts: one name tried again once. The
 * library tries REPLY_EVENT_NAME_TRIES; a model that gives up sooner shows no more. */
#define M_MODEL_TICKS 2

/* The bounds of a request, in milliseconds. The model has no clock: a bounded wait may end
 * at any moment while what it waits for is not there. What it relies on is that each bound
 * is finite and their order: the mutex and a free slot are waited for at most
 * M_PLACE_WAIT_MS each, well inside the reply wait, and the agent gives up a slot only after
 * the reply wait has run out for its requester. */
#define M_PLACE_WAIT_MS 30000
#define M_REPLY_WAIT_MS 300000

/* The order of a request's steps in SUB_EncryptFile; each comment names the routine and
 * the text of its step there, for model/check-order. */
#define M_HOST_COPY 1        /* SUB_EncryptFile: CopyRequestFile(clsSource */
#define M_HOST_OPEN 2        /* SUB_EncryptFile: clsView.Open( */
#define M_HOST_MUTEX 3       /* SUB_EncryptFile: ClaimSlotWithin( */
#define M_HOST_REPLY_EVENT 4 /* SUB_EncryptFile: CreateReplyEvent(clsSecurity */
#define M_HOST_FILL 5        /* SUB_EncryptFile: FillSlot(clsView */
#define M_HOST_RELEASE 6     /* SUB_EncryptFile: ReleaseMutex(hMutex.Get()); */
#define M_HOST_SIGNAL 7      /* SUB_EncryptFile: SetEvent(hRequestEvent */
#define M_HOST_WAIT 8        /* SUB_EncryptFile: WaitForSingleObjectEx(hReplyEvent */
#define M_HOST_CLOSE 9       /* SUB_EncryptFile: hReplyEvent.Close(); */

/* Within the library's claim: the mutex is taken before the first free slot is claimed. */
#define M_CLAIM_WAIT 1 /* ClaimSlotWithin: WaitForSingleObject(hMutex */
#define M_CLAIM_SLOT 2 /* ClaimSlotWithin: ClaimFreeSlot(pArea) */

/* Within the claim of a free slot: its reply event name erased before its state is written,
 * so that a host killed before its fill leaves a slot that names no earlier request. */
#define M_FREE_ERASE 1 /* ClaimFreeSlot: ENC_FIELD_REPLY_EVENT */
#define M_FREE_CLAIM 2 /* ClaimFreeSlot: = ENC_SLOT_CLAIMED */

/* Within CreateReplyEvent: a name that exists already is tried again with the next tick. */
#define M_NAME_FORMAT 1 /* CreateReplyEvent: dwTick + dwTry */
#define M_NAME_CREATE 2 /* CreateReplyEvent: CreateEventW( */
#define M_NAME_RETRY 3  /* CreateReplyEvent: ERROR_ALREADY_EXISTS */

/* Within FillSlot: the reply event's name is the last text written, so a slot that names
 * its reply event is whole. */
#define M_FILL_TARGET 1 /* FillSlot: ENC_FIELD_TARGET_PATH */
#define M_FILL_HOST 2   /* FillSlot: ENC_FIELD_HOST_PROCESS */
#define M_FILL_REPLY 3  /* FillSlot: ENC_FIELD_REPLY_EVENT */

/* The stand-in's turn (CRequestDuty::OnTurn): the mutex, then the slots taken, then the
 * answers due, then the mutex released. */
#define M_AGENT_MUTEX 1   /* CRequestDuty::OnTurn: WaitForMultipleObjects( */
#define M_AGENT_TAKE 2    /* CRequestDuty::OnTurn: Take(dwSlot) */
#define M_AGENT_ANSWER 3  /* CRequestDuty::OnTurn: Answer(dwSlot) */
#define M_AGENT_RELEASE 4 /* CRequestDuty::OnTurn: ReleaseMutex(m_hMutex.Get()) */

/* Taking a slot: one without a reply event name refused first (its host ended while it
 * filled the slot), then marked taken before its file is handed to a worker. */
#define M_TAKE_NAMED 1 /* CRequestDuty::Take: stSlot.replyEvent.empty() */
#define M_TAKE_MARK 2  /* CRequestDuty::Take: = SLOT_TAKEN_BY_AGENT */
#define M_TAKE_WORK 3  /* CRequestDuty::Take: StartWork(dwSlot) */

/* The answer: the reply event opened, signalled, and only then the slot freed. */
#define M_ANSWER_OPEN 1   /* CRequestDuty::Answer: OpenReplyEvent( */
#define M_ANSWER_SIGNAL 2 /* CRequestDuty::Answer: SetEvent(hReply.Get()) */
#define M_ANSWER_FREE 3   /* CRequestDuty::Answer: Release(dwSlot) */

/* Freeing a slot: its texts erased, the reply event's name first, then its state. */
#define M_RELEASE_ERASE 1 /* CRequestDuty::Release: &ENC_FIELD_REPLY_EVENT */
#define M_RELEASE_FREE 2  /* CRequestDuty::Release: = ENC_SLOT_FREE */

#endif
