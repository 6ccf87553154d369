#include "RequestRun.h"

#include "Json.h"
#include "StatusText.h"
#include "Zedctl.h"
#include "ZedDllBinding.h"
#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "common/Handles.h"
#include "common/SafeStr.h"

#include <wchar.h>

namespace {

// Short, because a slot can be seen only while the request occupies it. A request answered between
// two looks is missed, which ReportRequest allows for.
const DWORD REQUEST_POLL_MS = 5;
const DWORD REQUEST_TIMEOUT_MAX_S = 86400;

// The starting thread fills in the first three members and the worker writes the last two. These
// are read only after the wait has reported the thread's end, so no lock is needed.
struct SWorker {
    const CZedDll* pclsDll;
    RequestExport eExport;
    const SRequestArgs* pstArgs;
    int nResult;
    DWORD dwStatus;
};

DWORD WINAPI WorkerMain(void* pContext)
{
    SWorker* pstWorker = static_cast<SWorker*>(pContext);
    pstWorker->dwStatus = IFERR_FAILED;  // both exports always write it
    if (pstWorker->eExport == REQUEST_IFF02) {
        pstWorker->nResult = pstWorker->pclsDll->pfnIFF02(pstWorker->pstArgs->pszSource,
                                                          pstWorker->pstArgs->pszDestination, &pstWorker->dwStatus);
    } else {
        pstWorker->nResult = pstWorker->pclsDll->pfnIFF05(pstWorker->pstArgs->pszSource,
                                                          pstWorker->pstArgs->pszDestination, &pstWorker->dwStatus);
    }
    return 0;
}

// The agent's request area mapped for reading only, when it exists. Opening it needs only
// FILE_MAP_READ, which an agent that serves this user grants anyway; nothing is written.
class CAreaWatch {
public:
    explicit CAreaWatch(DWORD dwThreadId)
    {
        // The closing underscore matters: without it the prefix for thread 12 would also match a
        // name made for thread 123.
        StringCchPrintfW(m_szPrefix, 64, L"%s_%d_%d_", AGENT_REPLY_EVENT_PREFIX,
                         static_cast<int>(GetCurrentProcessId()), static_cast<int>(dwThreadId));
    }

    // The slot whose reply event belongs to the watched thread, or -1.
    long FindSlot()
    {
        if (m_clsView.Get() == NULL && m_clsView.Open(FILE_MAP_READ) != CEncAreaView::AREA_MAPPED) return -1;
        void* pArea = m_clsView.Get();
        size_t cchPrefix = wcslen(m_szPrefix);
        for (DWORD dwSlot = 0; dwSlot < ENC_SLOT_COUNT; ++dwSlot) {
            if (*EncSlotDword(pArea, ENC_FIELD_SLOT_STATE, dwSlot) == ENC_SLOT_FREE) continue;
            wchar_t szName[64] = {};
            memcpy(szName, EncSlotText(pArea, ENC_FIELD_REPLY_EVENT, dwSlot),
                   (cchPrefix < 63 ? cchPrefix : 63) * sizeof(wchar_t));
            if (wcsncmp(szName, m_szPrefix, cchPrefix) == 0) return static_cast<long>(dwSlot);
        }
        return -1;
    }

private:
    wchar_t m_szPrefix[64];
    CEncAreaView m_clsView;
};

const wchar_t* ExportName(RequestExport eExport)
{
    return eExport == REQUEST_IFF02 ? L"zmrIFF02" : L"zmrIFF05";
}

std::wstring Seconds(DWORD dwMs)
{
    wchar_t szSeconds[32];
    // Tenths are cut off, not rounded: 12987 ms gives "12.9 s".
    StringCchPrintfW(szSeconds, 32, L"%lu.%01lu s", dwMs / 1000, dwMs % 1000 / 100);
    return szSeconds;
}

}  // namespace

int ParseRequestArgs(const wchar_t* pszCommand, int argc, wchar_t** argv, SRequestArgs* pstArgs)
{
    // Operands and --timeout may come in any order, and the last --timeout wins. Any other word
    // counts as an operand, even one that begins with a dash.
    const wchar_t* apszOperands[2];
    int cOperands = 0;
    for (int i = 0; i < argc; ++i) {
        if (wcscmp(argv[i], L"--timeout") == 0) {
            const wchar_t* psz = i + 1 < argc ? argv[++i] : L"";
            size_t cch = wcslen(psz);
            // Zero stands for every bad value, a missing one included. Digits only, so "+5" is
            // refused, and at most five of them, so the conversion cannot overflow: "00060" is 60
            // seconds, while "000060" is refused.
            DWORD dwSeconds = cch > 0 && cch <= 5 && wcsspn(psz, L"0123456789") == cch ? wcstoul(psz, NULL, 10) : 0;
            if (dwSeconds == 0 || dwSeconds > REQUEST_TIMEOUT_MAX_S)
                return UsageError(pszCommand, L"--timeout takes a whole number of seconds from 1 to 86400");
            // Written only when the option is given, so the caller sets the default beforehand.
            // The largest value, 86400000, fits a DWORD and stays clear of INFINITE.
            pstArgs->dwTimeoutMs = dwSeconds * 1000;
        } else if (cOperands == 2) {
            return UsageError(pszCommand, L"too many operands");
        } else {
            apszOperands[cOperands++] = argv[i];
        }
    }
    if (cOperands < 2) return UsageError(pszCommand, L"missing SRC or DST operand");
    // These point into argv and are not copies.
    pstArgs->pszSource = apszOperands[0];
    pstArgs->pszDestination = apszOperands[1];
    return 0;
}

bool RunWatchedRequest(const CZedDll& clsDll, RequestExport eExport, const SRequestArgs& stArgs,
                       SRequestOutcome* pstOutcome)
{
    SWorker stWorker = {&clsDll, eExport, &stArgs, 0, IFERR_FAILED};
    DWORD dwStart = GetTickCount();
    DWORD dwThreadId = 0;
    CHandle hThread(CreateThread(NULL, 0, WorkerMain, &stWorker, 0, &dwThreadId));
    if (!hThread.Holds()) return false;

    CAreaWatch clsWatch(dwThreadId);
    DWORD dwPlaced = 0;
    for (;;) {
        DWORD dwElapsed = GetTickCount() - dwStart;
        DWORD dwLeft = stArgs.dwTimeoutMs == INFINITE    ? REQUEST_POLL_MS
                       : dwElapsed >= stArgs.dwTimeoutMs ? 0
                                                         : stArgs.dwTimeoutMs - dwElapsed;
        DWORD dwWait = WaitForSingleObject(hThread.Get(), dwLeft < REQUEST_POLL_MS ? dwLeft : REQUEST_POLL_MS);
        DWORD dwNow = GetTickCount();
        if (dwWait == WAIT_OBJECT_0) {
            pstOutcome->bEnded = true;
            pstOutcome->nResult = stWorker.nResult;
            pstOutcome->dwStatus = stWorker.dwStatus;
        }
        if (!pstOutcome->bPlaced && !pstOutcome->bEnded) {
            long nSlot = clsWatch.FindSlot();
            if (nSlot >= 0) {
                pstOutcome->bPlaced = true;
                pstOutcome->nSlot = nSlot;
                dwPlaced = dwNow;
                if (!stArgs.bQuiet)
                    TextLine(L"request placed in slot " + std::to_wstring(nSlot) +
                             L"; waiting for the agent (the library waits up to " +
                             std::to_wstring(AGENT_REPLY_WAIT_MS / 1000) + L" s)...");
            }
        }
        if (pstOutcome->bEnded || (stArgs.dwTimeoutMs != INFINITE && dwNow - dwStart >= stArgs.dwTimeoutMs)) {
            pstOutcome->dwCallMs = dwNow - dwStart;
            pstOutcome->dwWaitedMs = pstOutcome->bPlaced ? dwNow - dwPlaced : 0;
            return true;
        }
    }
}

int ReportRequest(const wchar_t* pszCommand, RequestExport eExport, const SRequestArgs& stArgs,
                  const SRequestOutcome& stOutcome)
{
    int nExit = ZEDCTL_EXIT_FAILED;
    if (!stOutcome.bEnded) {
        nExit = ZEDCTL_EXIT_GAVE_UP;
    } else if (stOutcome.nResult == 1) {
        nExit = ZEDCTL_EXIT_OK;
    } else if (eExport == REQUEST_IFF05 &&
               (stOutcome.dwStatus == IFERR_NOT_TARGET || stOutcome.dwStatus == IFERR_NO_EXTENSION)) {
        nExit = ZEDCTL_EXIT_NOT_TARGET;
    }

    CJsonWriter clsJson;
    clsJson.Text(L"command", pszCommand).Text(L"source", stArgs.pszSource).Text(L"destination", stArgs.pszDestination);
    clsJson.Text(L"export", ExportName(eExport)).Bool(L"ended", stOutcome.bEnded);
    if (stOutcome.bEnded) {
        clsJson.Number(L"result", stOutcome.nResult).Number(L"status", stOutcome.dwStatus);
        clsJson.Text(L"status_name", StatusName(stOutcome.dwStatus))
            .Text(L"meaning", StatusMeaning(stOutcome.dwStatus));
    } else {
        clsJson.Null(L"result").Null(L"status").Null(L"status_name").Null(L"meaning");
    }
    clsJson.Bool(L"placed", stOutcome.bPlaced || (stOutcome.bEnded && stOutcome.dwStatus == IFERR_SUCCESS));
    if (stOutcome.bPlaced) {
        clsJson.Number(L"slot", stOutcome.nSlot);
    } else {
        clsJson.Null(L"slot");
    }
    clsJson.Number(L"call_ms", stOutcome.dwCallMs).Number(L"waited_ms", stOutcome.dwWaitedMs);
    clsJson.Number(L"exit", nExit);

    if (JsonRequested()) {
        OutLine(clsJson.Finish());
    } else if (!stOutcome.bEnded) {
        OutLine(L"gave up after " + Seconds(stOutcome.dwCallMs) +
                (stOutcome.bPlaced ? L" (request placed)"
                                   : L" (not seen in a slot: the agent took it already, or it was not placed)") +
                L": the library still waits, up to " + std::to_wstring(AGENT_REPLY_WAIT_MS / 1000) +
                L" s, and the agent may still serve the request");
    } else {
        if (stOutcome.bPlaced) {
            OutLine(L"the agent answered after " + Seconds(stOutcome.dwWaitedMs));
        } else if (stOutcome.dwStatus == IFERR_SUCCESS) {
            // Success needs the agent's answer: it came before a look at the area found the slot.
            OutLine(L"request placed; the agent answered within " + Seconds(stOutcome.dwCallMs));
        }
        OutLine(std::wstring(ExportName(eExport)) + L" -> " + std::to_wstring(stOutcome.nResult) + L" " +
                StatusName(stOutcome.dwStatus) + L" (" + std::to_wstring(stOutcome.dwStatus) + L"): " +
                StatusMeaning(stOutcome.dwStatus));
    }
    if (nExit == ZEDCTL_EXIT_NOT_TARGET) {
        ErrLine(std::wstring(pszCommand) + L": " + stArgs.pszSource +
                L" is not an automatic-encryption target; nothing was copied");
    } else if (stOutcome.bEnded &&
               (stOutcome.dwStatus == IFERR_AGENT_MISSING || stOutcome.dwStatus == IFERR_FILE_NOT_FOUND ||
                stOutcome.dwStatus == IFERR_INVALID_PARAM || stOutcome.dwStatus == IFERR_POLICY_UNAVAILABLE)) {
        // These come before the copy: the destination was not touched.
        ErrLine(std::wstring(pszCommand) + L": nothing was copied to " + stArgs.pszDestination);
    } else if (nExit != ZEDCTL_EXIT_OK) {
        ErrLine(std::wstring(pszCommand) + L": " + stArgs.pszDestination + L" is not an encrypted copy of " +
                stArgs.pszSource + (nExit == ZEDCTL_EXIT_GAVE_UP ? L" yet" : L""));
    }
    // The export still runs on the worker: end here, without the library's unload.
    if (nExit == ZEDCTL_EXIT_GAVE_UP) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(nExit));
    return nExit;
}
