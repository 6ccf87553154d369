// The stand-in's command line.
#include "AgentSim.h"

#include "AgentSimNames.h"

#include <wchar.h>

namespace {

const wchar_t USAGE[] =
    L"usage: agent-sim [--policy TEXT] [--hold-lock MS [--abandon]] [--serve [--minimal-rights] [--workers N] "
    L"[--own-session N] [--no-answer | --answer-delay MS] [--keep-slots] [--no-encrypt | --short-write] "
    L"[--encrypt-delay MS] "
    L"[--exit-on-request | --exit-holding-mutex] [--low-label] [--journal FILE]] | --service [--serve options] | "
    L"--stop | --wait-ready MS | --list-markers | --help";

// A decimal number below INFINITE: milliseconds, a count or a session id.
bool ParseNumber(const wchar_t* pszText, DWORD* pdwValue)
{
    // NULL means the option was the last argument. Asking for a leading digit also turns away an
    // empty text, a sign and leading spaces.
    if (pszText == NULL || pszText[0] < L'0' || pszText[0] > L'9') return false;
    unsigned long long ull = 0;
    for (const wchar_t* p = pszText; *p != L'\0'; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        ull = ull * 10 + static_cast<unsigned>(*p - L'0');
        // Checked after each digit, so ull is below 4294967295 before the next multiplication and
        // 64 bits cannot overflow, however long the text. "4294967294" passes; "4294967295"
        // reaches INFINITE with its last digit and is refused. *pdwValue is written only on
        // success.
        if (ull >= INFINITE) return false;
    }
    *pdwValue = static_cast<DWORD>(ull);
    return true;
}

// Returns false in every case, so that a caller can report and leave in one statement. The usage
// text follows each message in brackets.
bool Fail(const wchar_t* pszMessage, const wchar_t* pszOption)
{
    ErrorLine(L"%s %s (%s)", pszMessage, pszOption, USAGE);
    return false;
}

}  // namespace

const wchar_t AGENT_SIM_HELP[] =
    L"agent-sim: a stand-in for the DRM agent, for tests, demonstrations and integrators.\r\n"
    L"It creates the agent's objects as the options ask, signals Global\\ZedAgentSim.Ready and serves\r\n"
    L"until Global\\ZedAgentSim.Stop is signalled (agent-sim --stop).\r\n"
    L"\r\n"
    L"  agent-sim [--policy TEXT] [--hold-lock MS [--abandon]] [--serve [serve options] [fault modes]]\r\n"
    L"  agent-sim --service [the same options]\r\n"
    L"  agent-sim --stop | --wait-ready MS | --list-markers | --help\r\n"
    L"\r\n"
    L"Policy:\r\n"
    L"  --policy TEXT         write TEXT as the ADE policy store deruz\\policy\\polADE.dat, holding the\r\n"
    L"                        policy lock while it writes\r\n"
    L"  --hold-lock MS        create the policy lock and hold it MS milliseconds, then release it\r\n"
    L"  --abandon             with --hold-lock: end the process holding the lock once MS have passed\r\n"
    L"\r\n"
    L"Encryption requests:\r\n"
    L"  --serve               install placeholders of the agent's program files, create the request\r\n"
    L"                        event, mutex and area and serve the slots: a taken slot is marked 2,\r\n"
    L"                        its file encrypted (a header, then every byte XOR 0x5A), the reply\r\n"
    L"                        event signalled and the slot freed; the slots are looked at when the\r\n"
    L"                        request event is signalled, at start and at least every second\r\n"
    L"  --minimal-rights      give users (Authenticated Users) only SYNCHRONIZE and EVENT_MODIFY_STATE\r\n"
    L"                        on the event, SYNCHRONIZE on the mutex and FILE_MAP_READ and\r\n"
    L"                        FILE_MAP_WRITE on the area; SYSTEM and Administrators get full access\r\n"
    L"  --workers N           encrypt on N threads at once (1 to 16, default 4)\r\n"
    L"  --own-session N       take N for its own session id, as a service in session 0 would\r\n"
    L"                        (--own-session 0): reply events of requesters in other sessions are\r\n"
    L"                        opened in \\Sessions\\<session>\\BaseNamedObjects\r\n"
    L"  --low-label           the request event, mutex and area carry the low mandatory label\r\n"
    L"                        S:(ML;;NW;;;LW), so that low-integrity hosts may use them\r\n"
    L"  --journal FILE        append every line it prints to FILE too (UTF-8, CRLF, without the\r\n"
    L"                        \"agent-sim: \" prefix), opened for each line and shared, so that it can\r\n"
    L"                        be read while it grows; Global\\ZedAgentSim.ListMarkers is then made:\r\n"
    L"                        each signal of it writes the markers of every session into the journal\r\n"
    L"\r\n"
    L"As a service:\r\n"
    L"  --service             run under the service control manager (implies --serve): stopped by\r\n"
    L"                        the manager, its session its own; a start may add --low-label only,\r\n"
    L"                        any other start argument ends it; started from a prompt it exits 1\r\n"
    L"\r\n"
    L"Fault modes (with --serve):\r\n"
    L"  --no-answer           take requests and answer none (the slot is freed)\r\n"
    L"  --answer-delay MS     answer MS milliseconds after the file was encrypted\r\n"
    L"  --keep-slots          never free a slot, answered or not\r\n"
    L"  --no-encrypt          answer without touching the file (for measuring)\r\n"
    L"  --short-write         write the encryption one byte short, as a full disk would: the check\r\n"
    L"                        finds it, the plain copy is put back and the request is not answered\r\n"
    L"  --encrypt-delay MS    wait MS milliseconds in the middle of writing each encryption, so that\r\n"
    L"                        the stand-in can be ended there; the copy is replaced only afterwards\r\n"
    L"  --exit-on-request     end once a request is taken, without answering it\r\n"
    L"  --exit-holding-mutex  end after an answer while holding the request mutex\r\n"
    L"\r\n"
    L"Other:\r\n"
    L"  --stop                signal the running stand-in to stop\r\n"
    L"  --wait-ready MS       wait up to MS milliseconds for a stand-in to be ready\r\n"
    L"  --list-markers        list the file-in-use markers (FIE@...) of every session's object\r\n"
    L"                        directory, one entry per query, and exit\r\n"
    L"  --help                this text\r\n"
    L"\r\n"
    L"Exit codes: 0 done, 1 a duty could not be done, 2 wrong options.\r\n";

bool ParseAgentSimOptions(int argc, wchar_t** argv, SAgentSimOptions* pstOptions)
{
    for (int i = 1; i < argc; ++i) {
        const wchar_t* pszOption = argv[i];
        const wchar_t* pszValue = i + 1 < argc ? argv[i + 1] : NULL;
        if (wcscmp(pszOption, L"--help") == 0) {
            pstOptions->bHelp = true;
        } else if (wcscmp(pszOption, L"--stop") == 0) {
            pstOptions->bStop = true;
        } else if (wcscmp(pszOption, L"--list-markers") == 0) {
            pstOptions->bListMarkers = true;
        } else if (wcscmp(pszOption, L"--abandon") == 0) {
            pstOptions->bAbandonLock = true;
        } else if (wcscmp(pszOption, L"--serve") == 0) {
            pstOptions->bServe = true;
        } else if (wcscmp(pszOption, L"--no-answer") == 0) {
            pstOptions->bNoAnswer = true;
        } else if (wcscmp(pszOption, L"--keep-slots") == 0) {
            pstOptions->bKeepSlots = true;
        } else if (wcscmp(pszOption, L"--no-encrypt") == 0) {
            pstOptions->bNoEncrypt = true;
        } else if (wcscmp(pszOption, L"--exit-on-request") == 0) {
            pstOptions->bExitOnRequest = true;
        } else if (wcscmp(pszOption, L"--exit-holding-mutex") == 0) {
            pstOptions->bExitHoldingMutex = true;
        } else if (wcscmp(pszOption, L"--short-write") == 0) {
            pstOptions->bShortWrite = true;
        } else if (wcscmp(pszOption, L"--minimal-rights") == 0) {
            pstOptions->bMinimalRights = true;
        } else if (wcscmp(pszOption, L"--low-label") == 0) {
            pstOptions->bLowLabel = true;
        } else if (wcscmp(pszOption, L"--service") == 0) {
            pstOptions->bService = true;
            pstOptions->bServe = true;
        } else if (wcscmp(pszOption, L"--journal") == 0) {
            if (pszValue == NULL || pszValue[0] == L'\0') return Fail(L"missing FILE after", pszOption);
            pstOptions->journalPath = pszValue;
            ++i;
        } else if (wcscmp(pszOption, L"--workers") == 0) {
            if (!ParseNumber(pszValue, &pstOptions->dwWorkers) || pstOptions->dwWorkers < 1 ||
                pstOptions->dwWorkers > AGENT_SIM_MAX_WORKERS)
                return Fail(L"missing or bad N (1 to 16) after", pszOption);
            ++i;
        } else if (wcscmp(pszOption, L"--own-session") == 0) {
            if (!ParseNumber(pszValue, &pstOptions->dwOwnSession)) return Fail(L"missing or bad N after", pszOption);
            pstOptions->bOwnSession = true;
            ++i;
        } else if (wcscmp(pszOption, L"--answer-delay") == 0) {
            if (!ParseNumber(pszValue, &pstOptions->dwAnswerDelayMs))
                return Fail(L"missing or bad MS after", pszOption);
            ++i;
        } else if (wcscmp(pszOption, L"--encrypt-delay") == 0) {
            if (!ParseNumber(pszValue, &pstOptions->dwEncryptDelayMs))
                return Fail(L"missing or bad MS after", pszOption);
            ++i;
        } else if (wcscmp(pszOption, L"--policy") == 0) {
            if (pszValue == NULL) return Fail(L"missing TEXT after", pszOption);
            pstOptions->bPolicy = true;
            pstOptions->policyText = pszValue;
            ++i;
        } else if (wcscmp(pszOption, L"--hold-lock") == 0) {
            if (!ParseNumber(pszValue, &pstOptions->dwHoldLockMs)) return Fail(L"missing or bad MS after", pszOption);
            pstOptions->bHoldLock = true;
            ++i;
        } else if (wcscmp(pszOption, L"--wait-ready") == 0) {
            if (!ParseNumber(pszValue, &pstOptions->dwWaitReadyMs)) return Fail(L"missing or bad MS after", pszOption);
            pstOptions->bWaitReady = true;
            ++i;
        } else {
            return Fail(L"unknown option", pszOption);
        }
    }
    bool bRuns = pstOptions->bPolicy || pstOptions->bHoldLock || pstOptions->bServe;
    if (pstOptions->bHelp && (bRuns || pstOptions->bStop || pstOptions->bWaitReady))
        return Fail(L"no other option goes with", L"--help");
    if ((pstOptions->bStop || pstOptions->bWaitReady) && (bRuns || (pstOptions->bStop && pstOptions->bWaitReady)))
        return Fail(L"no other option goes with", pstOptions->bStop ? L"--stop" : L"--wait-ready");
    if (pstOptions->bListMarkers && (bRuns || pstOptions->bHelp || pstOptions->bStop || pstOptions->bWaitReady))
        return Fail(L"no other option goes with", L"--list-markers");
    if (pstOptions->bAbandonLock && !pstOptions->bHoldLock) return Fail(L"--hold-lock MS must come with", L"--abandon");
    bool bServeFault = pstOptions->bNoAnswer || pstOptions->dwAnswerDelayMs > 0 || pstOptions->bKeepSlots ||
                       pstOptions->bNoEncrypt || pstOptions->bExitOnRequest || pstOptions->bExitHoldingMutex ||
                       pstOptions->bShortWrite || pstOptions->dwEncryptDelayMs > 0 || pstOptions->bMinimalRights ||
                       pstOptions->bOwnSession || pstOptions->dwWorkers != AGENT_SIM_DEFAULT_WORKERS ||
                       pstOptions->bLowLabel || !pstOptions->journalPath.empty();
    if (bServeFault && !pstOptions->bServe) return Fail(L"--serve must come with", L"its fault options");
    if (pstOptions->bNoAnswer && (pstOptions->dwAnswerDelayMs > 0 || pstOptions->bExitHoldingMutex))
        return Fail(L"--answer-delay and --exit-holding-mutex do not go with", L"--no-answer");
    if (pstOptions->bNoEncrypt && (pstOptions->bShortWrite || pstOptions->dwEncryptDelayMs > 0))
        return Fail(L"--short-write and --encrypt-delay do not go with", L"--no-encrypt");
    if (pstOptions->bExitOnRequest && pstOptions->bExitHoldingMutex)
        return Fail(L"--exit-holding-mutex does not go with", L"--exit-on-request");
    return true;
}
