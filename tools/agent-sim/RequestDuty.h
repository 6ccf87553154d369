// The agent's encryption request channel: its program files in the DE-RUZ directory, the
// request event, mutex and area under their global names, and the service of the slots
// that requesters claim. A slot it takes is marked SLOT_TAKEN_BY_AGENT before its file is
// encrypted (on a small pool of threads), then the reply event is signalled and the slot
// freed. The slots are looked at when the request event is signalled, at start and at least
// every SCAN_INTERVAL_MS, so that slots left by an earlier run and slots of requesters that
// have ended are seen without a signal.
#pragma once

#include "AgentSim.h"
#include "WorkerPool.h"

#include "agent/AgentContract.h"
#include "agent/EncAreaView.h"
#include "common/Handles.h"

#include <memory>
#include <mutex>
#include <string>

// The longest time between two looks at the slots.
constexpr DWORD SCAN_INTERVAL_MS = 1000;
// How often request objects that another account made are looked at again.
constexpr DWORD OBJECTS_RETRY_MS = 1000;

class CRequestDuty {
public:
    CRequestDuty() = default;
    CRequestDuty(const CRequestDuty&) = delete;
    CRequestDuty& operator=(const CRequestDuty&) = delete;

    // With --serve: installs the files, creates the objects and looks at the slots once;
    // false on failure. The stop event ends a wait for the request mutex.
    bool Start(const SAgentSimOptions& stOptions, HANDLE hStop);
    // Null when the stand-in does not serve.
    HANDLE GetRequestEvent() const { return m_hRequestEvent.Get(); }
    // Signalled when a worker has finished a slot; null when the stand-in does not serve.
    HANDLE GetWorkDoneEvent() const { return m_hWorkDone.Get(); }
    // Milliseconds until the next look at the slots, INFINITE when it does not serve.
    DWORD GetWaitMs() const;
    // Under the request mutex: takes every newly claimed slot and gives the answers due.
    void OnTurn();

private:
    enum ESlotState {
        SLOT_NOT_TAKEN,   // free, or claimed and not yet seen
        SLOT_WORKING,     // marked taken, its file with a worker
        SLOT_ANSWER_DUE,  // encrypted; answered once the delay is over and the reply event opens
        SLOT_FAILED,      // the worker could not encrypt it whole: freed without an answer
        SLOT_KEPT,        // left claimed (--keep-slots)
    };
    struct STakenSlot {
        ESlotState nState = SLOT_NOT_TAKEN;
        DWORD dwTakenTick = 0;
        DWORD dwRequester = 0;  // process id from the reply event's name
        DWORD dwError = ERROR_SUCCESS;
        bool bEncrypted = false;  // the file carries the encryption (not with --no-encrypt)
        std::wstring target;
        std::wstring replyEvent;
    };

    enum EObjects { OBJECTS_SERVED, OBJECTS_REFUSED, OBJECTS_FAILED };

    bool InstallProgramFiles();
    // Creates the three objects, or finds an earlier run's; refuses objects of another owner
    // or access list, and then holds none of them.
    EObjects CreateObjects();
    void CloseObjects();
    // Each of these runs under the request mutex and m_lockSlots.
    // The slot's texts and requester, read from the area as the agent takes it up.
    STakenSlot& ReadTakenSlot(DWORD dwSlot);
    void Take(DWORD dwSlot);
    void Adopt(DWORD dwSlot);
    bool Answer(DWORD dwSlot);
    void Release(DWORD dwSlot);
    bool FreeIfRequesterEnded(DWORD dwSlot);
    void StartWork(DWORD dwSlot);
    // On a worker thread.
    void Encrypt(DWORD dwSlot, std::wstring target);

    SAgentSimOptions m_stOptions;
    DWORD m_dwOwnSession = 0;
    HANDLE m_hStop = NULL;
    CHandle m_hRequestEvent;
    CHandle m_hMutex;
    CHandle m_hWorkDone;
    CEncAreaView m_clsArea;
    std::wstring m_lastRefusal;
    mutable std::mutex m_lockSlots;  // m_aSlots, between the turns and the workers
    STakenSlot m_aSlots[ENC_SLOT_COUNT];
    std::unique_ptr<CWorkerPool> m_pWorkers;  // last: its threads end before the rest goes
};
