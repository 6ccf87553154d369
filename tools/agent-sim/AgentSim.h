// What the parts of the agent stand-in share: its options, its output and its duties.
// A duty creates the agent's objects for one area (the policy now, the encryption
// request channel) in Start and may ask for a turn after some time; main waits for the
// stop event in between.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The threads that encrypt: by default, and at most.
constexpr DWORD AGENT_SIM_DEFAULT_WORKERS = 4;
constexpr DWORD AGENT_SIM_MAX_WORKERS = 16;

struct SAgentSimOptions {
    bool bHelp = false;         // --help: every option and fault mode
    bool bStop = false;         // --stop: signal a running stand-in and exit
    bool bListMarkers = false;  // --list-markers: list the file-in-use markers of every session and exit
    bool bWaitReady = false;    // --wait-ready MS: wait for a running stand-in to be ready
    DWORD dwWaitReadyMs = 0;
    bool bPolicy = false;  // --policy TEXT: write the ADE policy store, holding the policy lock
    std::wstring policyText;
    bool bHoldLock = false;  // --hold-lock MS: create the policy lock and hold it MS ms
    DWORD dwHoldLockMs = 0;
    bool bAbandonLock = false;  // --abandon: exit while holding the lock when MS have passed

    bool bServe = false;             // --serve: the encryption request channel, with its faults:
    bool bNoAnswer = false;          // --no-answer: take requests, answer none
    DWORD dwAnswerDelayMs = 0;       // --answer-delay MS: answer MS after encrypting
    bool bKeepSlots = false;         // --keep-slots: never free a slot
    bool bNoEncrypt = false;         // --no-encrypt: answer without touching the file (for measuring)
    bool bExitOnRequest = false;     // --exit-on-request: end once a request is taken, unanswered
    bool bExitHoldingMutex = false;  // --exit-holding-mutex: end after an answer, holding the mutex
    bool bShortWrite = false;        // --short-write: the encryption's write falls one byte short
    DWORD dwEncryptDelayMs = 0;      // --encrypt-delay MS: wait MS in the middle of each encryption's write
    bool bMinimalRights = false;     // --minimal-rights: users get only the rights the library needs
    // --workers N: threads that encrypt
    DWORD dwWorkers = AGENT_SIM_DEFAULT_WORKERS;
    bool bOwnSession = false;  // --own-session N: take N for its own session id
    DWORD dwOwnSession = 0;
    bool bLowLabel = false;  // --low-label: the request objects carry the low mandatory label

    bool bService = false;     // --service: run under the service control manager (implies --serve)
    std::wstring journalPath;  // --journal FILE: every line printed is appended to FILE too
};

// --list-markers: prints every file-in-use marker of every session; the exit code.
int ListMarkers();

// One marker: its name in the object directory that holds it.
struct SMarker {
    std::wstring name;       // FIE@PID_NAME
    std::wstring directory;  // \BaseNamedObjects or \Sessions\N\BaseNamedObjects
};
// The markers of every session's object directory; says a line for each directory that it
// cannot list. False when none could be listed.
bool CollectMarkers(std::vector<SMarker>* pMarkers, DWORD* pcListed, DWORD* pcDirectories);

// Serves as the options ask until hStop is signalled: the policy and request duties, and the
// marker listing with --service or --journal. hReady (may be null) is set once the objects
// serve, when it says "ready ...". The exit code.
int Serve(const SAgentSimOptions& stOptions, HANDLE hStop, HANDLE hReady);

// --service: hands the process to the service control manager; the exit code.
int RunAsService(const SAgentSimOptions& stOptions);

// The help text of --help.
extern const wchar_t AGENT_SIM_HELP[];

// False after a message on stderr.
bool ParseAgentSimOptions(int argc, wchar_t** argv, SAgentSimOptions* pstOptions);

// One line of what the stand-in does, "agent-sim: ..." on stdout; ErrorLine on stderr.
// With a journal, each line is appended to it too, without the "agent-sim: " prefix.
void SayLine(const wchar_t* pszFormat, ...);
void ErrorLine(const wchar_t* pszFormat, ...);
// Text as it stands on stdout, in UTF-8.
void PrintText(const wchar_t* pszText);
// The journal that every later line goes to as well.
void SetJournal(const std::wstring& path);

// The agent's policy duties: the policy lock mutex and the policy store.
class CPolicyDuty {
public:
    CPolicyDuty() : m_hLock(NULL), m_dwHoldStartTick(0), m_dwHoldMs(0), m_bHolding(false), m_bAbandon(false) {}
    ~CPolicyDuty();
    CPolicyDuty(const CPolicyDuty&) = delete;
    CPolicyDuty& operator=(const CPolicyDuty&) = delete;

    // Creates the lock, kept until the stand-in ends, and writes the store while it owns it,
    // as the options ask; without --hold-lock it is released after the write. False on failure.
    bool Start(const SAgentSimOptions& stOptions);
    // Milliseconds until the duty wants its turn, INFINITE when it does not.
    DWORD GetWaitMs() const;
    // The hold is over: releases the lock, or ends the process while it holds it.
    void OnTurn();

private:
    // Creates the lock, or with bMustCreate false also opens an existing one, and with bTake
    // waits for it.
    bool CreateLock(bool bMustCreate, bool bTake);
    bool WriteStore(const std::wstring& policyText);

    HANDLE m_hLock;
    DWORD m_dwHoldStartTick;
    DWORD m_dwHoldMs;
    bool m_bHolding;
    bool m_bAbandon;
};
