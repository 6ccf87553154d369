/* The encryption request channel between host processes (SUB_EncryptFile) and the agent
 * (a careful agent: the stand-in's CRequestDuty with the restart rule and the one-step
 * replace), every step an interleaving point, hosts and the agent killed at any step.
 * model/README.md says what is modelled and why the bounds suffice; model/check runs it.
 *
 * Faults of the past, each switched on by one flag (model/check sets them):
 *   MUT_SIGNAL_EARLY  the reply name written after the mutex is released and the agent told
 *   MUT_NO_MARK       the agent takes a slot without marking it taken (state 2)
 *   MUT_IN_PLACE      the agent encrypts the copy in place, not into a temporary file
 *   MUT_HOST_FREES    the host frees its slot itself once its wait is over
 *   MUT_ADOPT_ANY     the agent serves through request objects of any owner
 *   MUT_REUSE_EVENT   the host uses a reply event that exists already
 *   MUT_FREE_FIRST    the agent frees the slot before it signals the reply event
 *   MUT_FREE_ADOPTED  the agent frees, unanswered, the slots an earlier run took
 *   MUT_STALE_TEXTS   a freed slot keeps its texts: neither the host's claim nor the agent
 *                     erases the reply event's name (HOST_KEEPS_TEXTS and AGENT_KEEPS_TEXTS,
 *                     each of which alone the model survives)
 * LIVE: the liveness runs: a request's host waits for its answer without a time-out and
 * the agent's writes do not fail (model/README.md says why). */
#include "constants.h"

#define NH 2 /* host processes */
#define NS M_MODEL_SLOTS
#define NQ 3 /* requests: host 0 makes two in a row, host 1 one */
#define NT M_MODEL_TICKS /* tick counts a host's reply event names can take */
#define NE 8 /* reply event names: NH * NT * NS */
#ifdef TWO_REQUESTS
#define NREQ(h) ((h) == 0 -> 2 : 1)
#else
#define NREQ(h) 1
#endif
#define QID(h, r) ((h) * 2 + (r))
#define HOSTOF(q) ((q) < 2 -> 0 : 1)
#define NAME(h, t, s) ((h) * NT * NS + (t) * NS + (s))
#define NONE 255
#define EVE_REQ 254 /* a signal given by another account */
#define EVE_NAME NAME(0, 0, 0)

#define OWNER_NONE 0
#define OWNER_AGENT 1
#define OWNER_EVE 2
#define AGENT_ID 9 /* the agent's id as the mutex's owner; hosts are 1 and 2 */

/* The copy at a request's destination. */
#define F_NONE 0
#define F_PLAIN 1
#define F_CUT 2 /* the header and part of the encrypted bytes: an in-place write cut short */
#define F_ENC 3

/* The agent's own record of a slot (CRequestDuty::ESlotState). */
#define A_NOT_TAKEN 0
#define A_WORKING 1
#define A_ANSWER_DUE 2
#define A_FAILED 3

#ifndef AGENT_KILLS
#define AGENT_KILLS 1
#endif
#ifdef MUT_STALE_TEXTS
#define HOST_KEEPS_TEXTS
#define AGENT_KEEPS_TEXTS
#endif
#ifndef HOST_KILLS
#define HOST_KILLS 1
#endif

/* A host's reply wait may end before the answer (TIMEOUTS), and the agent's write of a
 * copy may fall short (WRITE_FAULTS); the liveness runs have neither. */
#if defined(TIMEOUTS) && !defined(LIVE)
#define REPLY_TIMEOUT true
#else
#define REPLY_TIMEOUT false
#endif
#if defined(SHORT_WRITES) && !defined(LIVE)
#define WRITE_FAULTS true
#else
#define WRITE_FAULTS false
#endif

/* The request event, mutex and area: made together, by the agent or by another account,
 * and gone with their last handle. */
byte objowner = OWNER_NONE;
byte objrefs = 0;
byte mtx = 0; /* the request mutex's holder; 0 when free (an abandoned mutex is free) */

/* The area: dwaSlotState, dwaSlotStatus, the target path (the request whose copy it names),
 * the reply event's name. whole[s] and sowner[s] are the model's own: texts written whole,
 * and the host that claimed the slot. */
byte state[NS];
byte mark[NS];
byte tgt[NS];
byte rep[NS];
bool whole[NS];
byte sowner[NS];

/* Reply events by name: handles open, signalled, and the answer's sender and the request
 * it was meant for. */
byte evref[NE];
bool evsig[NE];
byte evby[NE];
byte evfor[NE];

/* Each request's copy, the owner of the area it was placed in, and whether its host has
 * its answer. */
byte file[NQ];
byte placedin[NQ];
bool answered[NQ];

bool alive[NH];
byte hev[NH];  /* the reply event a host holds */
bool hobj[NH]; /* whether a host holds the request objects */
byte aev = NONE;
bool aobj = false;
bool agent_kill = false;
bool host_kill[NH];
byte akills = 0;
byte hkills = 0;
hidden byte zi;

/* The last handle closed: the objects are gone, and made again the area is zero bytes. */
inline Vanish()
{
    if
    :: objrefs == 0 ->
        objowner = OWNER_NONE;
        zi = 0;
        do
        :: zi < NS ->
            state[zi] = M_SLOT_FREE;
            mark[zi] = M_MARK_NONE;
            tgt[zi] = NONE;
            rep[zi] = NONE;
            whole[zi] = false;
            sowner[zi] = 0;
            zi++
        :: else -> break
        od;
        zi = 0
    :: else
    fi
}

/* ------------------------------------------------------------------------------------
 * A host process: SUB_EncryptFile for each of its requests, one after the other (the call
 * lock), with the step of M_HOST_* that each part stands for. */
proctype Host(byte h)
{
    byte r = 0, q, s, t = 0, n;
    {
        do
        :: r < NREQ(h) ->
            q = QID(h, r);
            /* M_HOST_COPY: CopyRequestFile; a copy that fails leaves no fragment (4099). */
            file[q] = F_PLAIN;
            /* M_HOST_OPEN: the request event, mutex and area by name (4099 without them). */
            atomic {
                if
                :: objowner == OWNER_NONE -> goto next
                :: else -> objrefs++; hobj[h] = true
                fi
            }
        wait_mutex:
            /* M_HOST_MUTEX: ClaimSlotWithin, the mutex waited for at most M_PLACE_WAIT_MS
             * (WAIT_ABANDONED counts as taken), then the first free slot claimed
             * (ClaimFreeSlot): its reply event name erased (M_FREE_ERASE), then its state
             * written (M_FREE_CLAIM). One step here: a kill between the two leaves a free
             * slot without a name, as the agent's FreeSlot leaves it. */
            if
            :: atomic { mtx == 0 -> mtx = h + 1 }
            :: mtx != 0 -> goto close_objects /* Mutex Wait Timeout: 4100, nothing placed */
            fi;
            atomic {
                s = 0;
                do
                :: s < NS && state[s] != M_SLOT_FREE -> s++
                :: s < NS && state[s] == M_SLOT_FREE ->
#ifndef HOST_KEEPS_TEXTS
                    rep[s] = NONE;
#endif
                    state[s] = M_SLOT_CLAIMED;
                    whole[s] = false;
                    sowner[s] = h + 1;
                    break
                :: s == NS -> break
                od;
                if
                :: s == NS ->
                    /* All taken: the mutex let go, looked at again within the free slot
                     * wait, or given up (STACK OVERFLOW, 4100). */
                    mtx = 0;
                    if
                    :: goto wait_mutex
                    :: goto close_objects
                    fi
                :: else
                fi
            }
            /* M_HOST_REPLY_EVENT: CreateEventW before the slot names it; a name that
             * exists already is tried again with the next tick count. */
        create_event:
            n = NAME(h, t, s);
            atomic {
                if
                :: evref[n] == 0 ->
                    evref[n] = 1;
                    evsig[n] = false;
                    evby[n] = NONE;
                    evfor[n] = NONE;
                    hev[h] = n
#ifdef MUT_REUSE_EVENT
                :: evref[n] > 0 ->
                    evref[n]++;
                    hev[h] = n
#else
                :: evref[n] > 0 && t + 1 < NT ->
                    t++;
                    goto create_event
                :: evref[n] > 0 && t + 1 >= NT ->
                    /* Create Event Error: the claim undone, 4100; the agent sees nothing. */
                    state[s] = M_SLOT_FREE;
                    sowner[s] = 0;
                    mtx = 0;
                    goto close_objects
#endif
                fi
            }
            /* M_HOST_FILL: FillSlot, the target first (M_FILL_TARGET, M_FILL_HOST), the
             * reply event's name last (M_FILL_REPLY). */
            tgt[s] = q;
            mark[s] = M_MARK_NONE;
#ifndef MUT_SIGNAL_EARLY
            atomic { rep[s] = n; whole[s] = true; placedin[q] = objowner }
            /* M_HOST_RELEASE, then M_HOST_SIGNAL: the agent looks at the slots at any
             * moment (its look once a second), so the signal adds no step of its own. */
            mtx = 0;
#else
            mtx = 0;
            atomic { rep[s] = n; whole[s] = true; placedin[q] = objowner }
#endif
            /* M_HOST_WAIT: the reply wait; a signal given before it began counts too. */
            if
            :: atomic {
                evsig[n] ->
                    evsig[n] = false;
                    answered[q] = true;
                    assert(evby[n] == OWNER_AGENT && placedin[q] == OWNER_AGENT); /* only_the_agent */
                    assert(evfor[n] == q);       /* reply_to_its_host */
                    assert(file[q] == F_ENC);    /* success_is_encrypted */
               }
            :: REPLY_TIMEOUT && !evsig[n] -> skip /* Encrypt Error: 4100 */
            fi;
            /* M_HOST_CLOSE: a later answer reaches nobody. */
            atomic { evref[n]--; hev[h] = NONE }
#ifdef MUT_HOST_FREES
            atomic { mtx == 0 -> mtx = h + 1 };
            state[s] = M_SLOT_FREE;
            mtx = 0;
#endif
        close_objects:
            atomic { objrefs--; hobj[h] = false; Vanish() }
        next:
            r++;
            /* The next request of the same thread may come in the same tick. */
            if
            :: skip
            :: t + 1 < NT -> t++
            fi
        :: else -> break
        od
    } unless {
        host_kill[h] ->
        atomic {
            if
            :: mtx == h + 1 -> mtx = 0 /* abandoned */
            :: else
            fi;
            if
            :: hev[h] != NONE -> evref[hev[h]]--; hev[h] = NONE
            :: else
            fi;
            if
            :: hobj[h] -> hobj[h] = false; objrefs--; Vanish()
            :: else
            fi;
            alive[h] = false
        }
    };
    alive[h] = false
}

/* ------------------------------------------------------------------------------------
 * The agent: CRequestDuty's turns, with the careful agent's rules. Its own record of the
 * slots is lost when it is killed. */
inline FreeSlot(i)
{
    /* CRequestDuty::Release, under the mutex: the texts erased (M_RELEASE_ERASE), then
     * the state (M_RELEASE_FREE), so that a slot claimed again and never filled (its host
     * ended in between) names nobody. */
#ifndef AGENT_KEEPS_TEXTS
    tgt[i] = NONE;
    rep[i] = NONE;
#endif
    state[i] = M_SLOT_FREE;
    mark[i] = M_MARK_NONE;
    mine[i] = A_NOT_TAKEN;
    myq[i] = 0;
    myn[i] = 0
}

inline ReadSlot(i)
{
    /* CRequestDuty::ReadTakenSlot, under the mutex: no living host is still writing the
     * texts; a host that ended while it held the mutex may have left them half written. */
    assert(whole[i] || !alive[sowner[i] - 1]); /* reads_whole_texts */
    if
    :: rep[i] == NONE ->
        /* no reply event name (M_TAKE_NAMED): its host ended while filling the slot, or
         * none of the library's: refused and freed, unanswered */
        FreeSlot(i);
        ok = false
    :: else ->
        /* the name is written last: a slot that has one is whole */
        assert(whole[i]); /* reads_whole_texts */
        myq[i] = tgt[i];
        myn[i] = rep[i];
        ok = true
    fi
}

proctype Agent()
{
    byte i, q, n;
    bool ok;
    byte mine[NS];
    byte myq[NS];
    byte myn[NS];
start:
    {
        /* CRequestDuty::CreateObjects: objects that exist already are served when they are
         * the agent's own (owner and access list, from an earlier run that hosts still
         * hold); another account's are refused, and tried again later. */
        if
        :: atomic { objowner == OWNER_NONE -> objowner = OWNER_AGENT; objrefs++; aobj = true }
        :: atomic { objowner == OWNER_AGENT -> objrefs++; aobj = true }
#ifdef MUT_ADOPT_ANY
        :: atomic { objowner == OWNER_EVE -> objrefs++; aobj = true }
#else
        :: objowner == OWNER_EVE -> (objowner != OWNER_EVE); goto start
#endif
        fi;
    end_turns:
        do
        :: /* A signal of the request event, or the look once a second: M_AGENT_MUTEX,
            * then M_AGENT_TAKE, every slot claimed since or taken by an earlier run. Only a
            * kill could come between two slots, and one there is one before or after. */
            atomic {
                mtx == 0 -> mtx = AGENT_ID;
                i = 0;
                do
                :: i < NS ->
                    if
                    :: mine[i] == A_NOT_TAKEN && state[i] == M_SLOT_CLAIMED ->
                        /* CRequestDuty::Take */
                        ReadSlot(i);
                        if
                        :: !ok
                        :: ok && !alive[HOSTOF(myq[i])] -> FreeSlot(i) /* its requester has ended */
                        :: ok && alive[HOSTOF(myq[i])] ->
#ifndef MUT_NO_MARK
                            state[i] = M_SLOT_TAKEN; /* M_TAKE_MARK */
#endif
                            mine[i] = A_WORKING      /* M_TAKE_WORK */
                        fi
                    :: mine[i] == A_NOT_TAKEN && state[i] == M_SLOT_TAKEN ->
                        /* CRequestDuty::Adopt: a slot that an earlier run took. */
                        ReadSlot(i);
                        q = myq[i];
#ifdef MUT_FREE_ADOPTED
                        if
                        :: ok -> FreeSlot(i)
                        :: else
                        fi;
#else
                        if
                        :: !ok
                        :: ok && !alive[HOSTOF(q)] -> FreeSlot(i)
                        :: ok && alive[HOSTOF(q)] && mark[i] == M_MARK_ENCRYPTED -> mine[i] = A_ANSWER_DUE
                        :: ok && alive[HOSTOF(q)] && mark[i] != M_MARK_ENCRYPTED && file[q] == F_ENC ->
                            /* replaced in one step: a copy with the header is whole */
                            mine[i] = A_ANSWER_DUE
                        :: ok && alive[HOSTOF(q)] && mark[i] != M_MARK_ENCRYPTED && file[q] == F_PLAIN ->
                            mine[i] = A_WORKING
                        :: ok && alive[HOSTOF(q)] && mark[i] != M_MARK_ENCRYPTED && file[q] == F_CUT ->
                            /* cannot tell whether it is whole: left unanswered */
                            FreeSlot(i)
                        fi;
#endif
                        q = 0
                    :: else
                    fi;
                    ok = false;
                    i++
                :: else -> break
                od;
                /* M_AGENT_ANSWER: one answer due, or one failed request, a turn. */
                i = 0;
                do
                :: i < NS && mine[i] != A_FAILED && mine[i] != A_ANSWER_DUE -> i++
                :: else -> break
                od
            };
            if
            :: i < NS && mine[i] == A_FAILED -> atomic { FreeSlot(i) } /* not encrypted whole: no answer */
            :: atomic {
                i < NS && mine[i] == A_ANSWER_DUE && evref[myn[i]] == 0 ->
                    /* CRequestDuty::Answer without a reply event: its requester has ended,
                     * or its reply wait is over (the library closes the event only then),
                     * so the agent's own wait ends too. */
                    FreeSlot(i)
               }
            :: atomic {
                i < NS && mine[i] == A_ANSWER_DUE && evref[myn[i]] > 0 ->
                    /* CRequestDuty::Answer: the reply event opened (M_ANSWER_OPEN), ... */
                    n = myn[i];
                    evref[n]++;
                    aev = n;
#ifdef MUT_FREE_FIRST
                    q = myq[i];
                    FreeSlot(i)
               };
               /* ... signalled after the slot was freed */
               atomic { evsig[n] = true; evby[n] = OWNER_AGENT; evfor[n] = q; q = 0; n = 0 }
#else
                    evsig[n] = true; /* ... signalled (M_ANSWER_SIGNAL), ... */
                    evby[n] = OWNER_AGENT;
                    evfor[n] = myq[i]
               };
               /* ... and the slot freed (M_ANSWER_FREE): killed before it, the agent's next
                * run finds the slot taken with its mark and answers again, which the
                * auto-reset event takes once. */
               atomic { FreeSlot(i); n = 0 }
#endif
            :: else
            fi;
            /* M_AGENT_RELEASE; the reply event's handle is closed after it. */
            atomic { mtx = 0; i = 0 };
            atomic {
                if
                :: aev != NONE -> evref[aev]--; aev = NONE
                :: else
                fi;
                /* The work, outside the mutex (CRequestDuty::Encrypt on a worker): one
                 * copy a turn. */
                do
                :: i < NS && mine[i] != A_WORKING -> i++
                :: else -> break
                od
            };
            if
            :: i < NS ->
                q = myq[i];
                assert(file[q] == F_PLAIN); /* encrypted_once */
#ifdef MUT_IN_PLACE
                /* EncryptInPlace: the copy itself rewritten */
                file[q] = F_CUT;
                if
                :: WRITE_FAULTS -> file[q] = F_PLAIN; mine[i] = A_FAILED /* a short write: the plain bytes back */
                :: file[q] = F_ENC
                fi;
#else
                /* Written whole into a temporary file beside the copy, then replaced in one
                 * step (ReplaceFileW, or MoveFileExW with MOVEFILE_REPLACE_EXISTING |
                 * MOVEFILE_WRITE_THROUGH). */
                if
                :: WRITE_FAULTS -> mine[i] = A_FAILED /* a short write: the temporary file removed */
                :: file[q] = F_ENC
                fi;
#endif
                atomic {
                    if
                    :: mine[i] == A_WORKING ->
                        mark[i] = M_MARK_ENCRYPTED; /* SLOT_STATUS_ENCRYPTED */
                        mine[i] = A_ANSWER_DUE
                    :: else
                    fi;
                    q = 0;
                    i = 0
                }
            :: else -> i = 0
            fi
        od
    } unless {
        agent_kill ->
        atomic {
            if
            :: mtx == AGENT_ID -> mtx = 0 /* abandoned */
            :: else
            fi;
            if
            :: aev != NONE -> evref[aev]--; aev = NONE
            :: else
            fi;
            if
            :: aobj -> aobj = false; objrefs--; Vanish()
            :: else
            fi;
            i = 0;
            do
            :: i < NS -> mine[i] = A_NOT_TAKEN; myq[i] = 0; myn[i] = 0; i++
            :: else -> break
            od;
            i = 0;
            q = 0;
            n = 0;
            ok = false;
            agent_kill = false
        }
    };
    goto start
}

/* Another account: takes the request objects' names while none exist, and holds them for a
 * while; makes a reply event under a name that a host is going to use, and signals it. */
proctype Eve()
{
    if
    :: atomic { objowner == OWNER_NONE -> objowner = OWNER_EVE; objrefs++ };
        atomic { objrefs--; Vanish() }
    :: skip
    fi;
    /* The name of host 0's first request in slot 0: the one name it makes first. */
    if
    :: atomic {
        evref[EVE_NAME] == 0 ->
            evref[EVE_NAME] = 1;
            evsig[EVE_NAME] = true;
            evby[EVE_NAME] = OWNER_EVE;
            evfor[EVE_NAME] = EVE_REQ
       };
       atomic { evref[EVE_NAME]--; evsig[EVE_NAME] = false }
    :: skip
    fi
}

/* Kills: the agent once, one host once, at any step. */
proctype Killer()
{
    byte h;
end:
    do
    :: akills < AGENT_KILLS && !agent_kill -> agent_kill = true; akills++
    :: hkills < HOST_KILLS ->
        select(h : 0 .. NH - 1);
        host_kill[h] = true;
        hkills++
    :: break
    od
}

init
{
    atomic {
        zi = 0;
        do
        :: zi < NS -> tgt[zi] = NONE; rep[zi] = NONE; zi++
        :: else -> break
        od;
        zi = 0;
        do
        :: zi < NE -> evby[zi] = NONE; evfor[zi] = NONE; zi++
        :: else -> break
        od;
        zi = 0;
        hev[0] = NONE;
        hev[1] = NONE;
        alive[0] = true;
        alive[1] = true;
        run Agent();
        run Host(0);
        run Host(1);
#ifdef EVE
        run Eve();
#endif
#ifdef KILLS
        run Killer();
#endif
        skip
    }
}

/* A request placed in the agent's own area, whose host lives, is waiting for its answer. */
#define STUCK(q, h) (placedin[q] == OWNER_AGENT && alive[h] && !answered[q])
/* A slot of the agent's area claimed by a host that has ended. */
#define ORPHAN(h) (!alive[h] && objowner == OWNER_AGENT && \
                   ((state[0] != M_SLOT_FREE && sowner[0] == (h) + 1) || \
                    (state[1] != M_SLOT_FREE && sowner[1] == (h) + 1)))

ltl answered_in_time { []<> !STUCK(0, 0) && []<> !STUCK(1, 0) && []<> !STUCK(2, 1) }
ltl no_orphan_slot { []<> !ORPHAN(0) && []<> !ORPHAN(1) }
