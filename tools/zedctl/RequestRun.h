// What zedctl encrypt and ade share: their operands, the export's call on a worker thread
// while this thread watches the agent's request area (read only) for the slot that carries
// this call's reply event, and the report of the outcome in text or JSON.
#pragma once

#include <windows.h>

#include <string>

class CZedDll;

struct SRequestArgs {
    const wchar_t* pszSource = NULL;
    const wchar_t* pszDestination = NULL;
    DWORD dwTimeoutMs = INFINITE;  // --timeout SECONDS: how long this tool waits for the answer
    bool bQuiet = false;           // no "request placed" line (doctor reports on its own)
};

// 0 when the operands are right, else the exit code after the message.
int ParseRequestArgs(const wchar_t* pszCommand, int argc, wchar_t** argv, SRequestArgs* pstArgs);

enum RequestExport { REQUEST_IFF02, REQUEST_IFF05 };

struct SRequestOutcome {
    bool bEnded = false;   // the export returned within the tool's wait
    int nResult = 0;       // the export's result, when it ended
    DWORD dwStatus = 0;    // the export's status, when it ended
    bool bPlaced = false;  // a slot with this call's reply event was seen (a fast agent may free it first)
    long nSlot = -1;       // that slot
    DWORD dwCallMs = 0;    // from the call to its return (or to giving up)
    DWORD dwWaitedMs = 0;  // from the placement seen to the return (or to giving up)
};

// Calls the export on a worker thread and watches for the placement; prints "request placed in
// slot N; waiting for the agent..." as soon as it shows (text mode). False when the worker
// thread cannot be started.
bool RunWatchedRequest(const CZedDll& clsDll, RequestExport eExport, const SRequestArgs& stArgs,
                       SRequestOutcome* pstOutcome);

// Prints the outcome (text or JSON) and gives the exit code: 0 encrypted, 4 not a target
// (zmrIFF05's IFERR_NOT_TARGET or IFERR_NO_EXTENSION), 5 failed, 6 gave up waiting. When the
// tool gave up, it ends the process at once: the library's call is still running on the
// worker thread, and its unload must not wait for it.
int ReportRequest(const wchar_t* pszCommand, RequestExport eExport, const SRequestArgs& stArgs,
                  const SRequestOutcome& stOutcome);
