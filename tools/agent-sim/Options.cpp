// The stand-in's command line.
#include "AgentSim.h"

#include "AgentSimNames.h"

#include <wchar.h>

namespace {

const wchar_t USAGE[] =
    L"usage: agent-sim [--policy TEXT] [--hold-lock MS [--abandon]] [--serve [--no-answer | --answer-delay MS] "
    L"[--keep-slots] [--no-encrypt] [--exit-on-request | --exit-holding-mutex]] | --stop | --wait-ready MS";

bool ParseMilliseconds(const wchar_t* pszText, DWORD* pdwMs)
{
    if (pszText == NULL || pszText[0] < L'0' || pszText[0] > L'9') return false;
    unsigned long long ull = 0;
    for (const wchar_t* p = pszText; *p != L'\0'; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        ull = ull * 10 + static_cast<unsigned>(*p - L'0');
        if (ull >= INFINITE) return false;
    }
    *pdwMs = static_cast<DWORD>(ull);
    return true;
}

bool Fail(const wchar_t* pszMessage, const wchar_t* pszOption)
{
    ErrorLine(L"%s %s (%s)", pszMessage, pszOption, USAGE);
    return false;
}

}  // namespace

bool ParseAgentSimOptions(int argc, wchar_t** argv, SAgentSimOptions* pstOptions)
{
    for (int i = 1; i < argc; ++i) {
        const wchar_t* pszOption = argv[i];
        const wchar_t* pszValue = i + 1 < argc ? argv[i + 1] : NULL;
        if (wcscmp(pszOption, L"--stop") == 0) {
            pstOptions->bStop = true;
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
        } else if (wcscmp(pszOption, L"--answer-delay") == 0) {
            if (!ParseMilliseconds(pszValue, &pstOptions->dwAnswerDelayMs))
                return Fail(L"missing or bad MS after", pszOption);
            ++i;
        } else if (wcscmp(pszOption, L"--policy") == 0) {
            if (pszValue == NULL) return Fail(L"missing TEXT after", pszOption);
            pstOptions->bPolicy = true;
            pstOptions->policyText = pszValue;
            ++i;
        } else if (wcscmp(pszOption, L"--hold-lock") == 0) {
            if (!ParseMilliseconds(pszValue, &pstOptions->dwHoldLockMs)) return Fail(L"missing or bad MS after", pszOption);
            pstOptions->bHoldLock = true;
            ++i;
        } else if (wcscmp(pszOption, L"--wait-ready") == 0) {
            if (!ParseMilliseconds(pszValue, &pstOptions->dwWaitReadyMs)) return Fail(L"missing or bad MS after", pszOption);
            pstOptions->bWaitReady = true;
            ++i;
        } else {
            return Fail(L"unknown option", pszOption);
        }
    }
    bool bRuns = pstOptions->bPolicy || pstOptions->bHoldLock || pstOptions->bServe;
    if ((pstOptions->bStop || pstOptions->bWaitReady) && (bRuns || (pstOptions->bStop && pstOptions->bWaitReady)))
        return Fail(L"no other option goes with", pstOptions->bStop ? L"--stop" : L"--wait-ready");
    if (pstOptions->bAbandonLock && !pstOptions->bHoldLock) return Fail(L"--hold-lock MS must come with", L"--abandon");
    bool bServeFault = pstOptions->bNoAnswer || pstOptions->dwAnswerDelayMs > 0 || pstOptions->bKeepSlots ||
                       pstOptions->bNoEncrypt || pstOptions->bExitOnRequest || pstOptions->bExitHoldingMutex;
    if (bServeFault && !pstOptions->bServe) return Fail(L"--serve must come with", L"its fault options");
    if (pstOptions->bNoAnswer && (pstOptions->dwAnswerDelayMs > 0 || pstOptions->bExitHoldingMutex))
        return Fail(L"--answer-delay and --exit-holding-mutex do not go with", L"--no-answer");
    if (pstOptions->bExitOnRequest && pstOptions->bExitHoldingMutex)
        return Fail(L"--exit-holding-mutex does not go with", L"--exit-on-request");
    return true;
}
