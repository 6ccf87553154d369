// The agent's encryption request channel: its program files in the DE-RUZ directory, the
// request event, mutex and area under their global names, and the service of the slots
// that requesters claim: the file is encrypted, the reply event signalled, the slot freed.
#pragma once

#include "AgentSim.h"

#include "agent/AgentContract.h"
#include "common/Handles.h"

#include <string>

class CRequestDuty {
public:
    CRequestDuty() = default;
    CRequestDuty(const CRequestDuty&) = delete;
    CRequestDuty& operator=(const CRequestDuty&) = delete;

    // With --serve: installs the files and creates the objects; false on failure. The
    // stop event ends a wait for the request mutex.
    bool Start(const SAgentSimOptions& stOptions, HANDLE hStop);
    // Null when the stand-in does not serve.
    HANDLE GetRequestEvent() const { return m_hRequestEvent.Get(); }
    // Milliseconds until an answer is due or given up, INFINITE when none is waiting.
    DWORD GetWaitMs() const;
    // Under the request mutex: takes every newly claimed slot and gives the answers due.
    void OnTurn();

private:
    enum ESlotState {
        SLOT_NOT_TAKEN,   // free, or claimed and not yet seen
        SLOT_ANSWER_DUE,  // encrypted; answered once the delay is over and the reply event exists
        SLOT_KEPT,        // answered, and left claimed (--keep-slots)
    };
    struct STakenSlot {
        ESlotState nState = SLOT_NOT_TAKEN;
        DWORD dwTakenTick = 0;
        std::wstring replyEvent;
    };

    bool InstallProgramFiles();
    bool CreateObjects();
    void Take(DWORD dwSlot);
    bool Answer(DWORD dwSlot);
    void Release(DWORD dwSlot);

    SAgentSimOptions m_stOptions;
    HANDLE m_hStop = NULL;
    CHandle m_hRequestEvent;
    CHandle m_hMutex;
    CHandle m_hMapFile;
    CMappedView m_clsArea;
    STakenSlot m_aSlots[ENC_SLOT_COUNT];
};
