#include "Requester.h"

#include "NtObjects.h"

#include "agent/AgentContract.h"
#include "agent/EncryptRequest.h"
#include "common/Handles.h"

#include <stdlib.h>
#include <wchar.h>

namespace {

typedef NTSTATUS_T(WINAPI* PFN_NT_OPEN_EVENT)(PHANDLE, ACCESS_MASK, SObjectAttributes*);

HANDLE OpenEventByObjectPath(const std::wstring& path)
{
    PFN_NT_OPEN_EVENT pfnOpen = NtdllRoutine<PFN_NT_OPEN_EVENT>("NtOpenEvent");
    SCountedName stName;
    SObjectAttributes stAttributes;
    if (pfnOpen == NULL || !ObjectPathAttributes(path, &stName, &stAttributes)) return NULL;
    HANDLE hEvent = NULL;
    return pfnOpen(&hEvent, EVENT_MODIFY_STATE, &stAttributes) >= 0 ? hEvent : NULL;
}

// Reads one signed decimal field and the separator behind it; false when there is none.
bool ReadField(const wchar_t** ppsz, wchar_t chEnd, long* plValue)
{
    wchar_t* pszEnd = NULL;
    *plValue = wcstol(*ppsz, &pszEnd, 10);
    if (pszEnd == *ppsz || *pszEnd != chEnd) return false;
    *ppsz = chEnd == L'\0' ? pszEnd : pszEnd + 1;
    return true;
}

}  // namespace

DWORD RequesterOfReplyEvent(const std::wstring& replyEvent, DWORD dwSlot)
{
    const std::wstring prefix = std::wstring(AGENT_REPLY_EVENT_PREFIX) + L"_";
    if (replyEvent.compare(0, prefix.size(), prefix) != 0) return 0;
    const wchar_t* psz = replyEvent.c_str() + prefix.size();
    long alField[4];
    for (int i = 0; i < 4; ++i) {
        if (!ReadField(&psz, i < 3 ? L'_' : L'\0', &alField[i])) return 0;
    }
    // Formatted again, the fields must give the same text: no sign, zero or blank too many.
    wchar_t szExpected[REPLY_EVENT_NAME_CCH];
    DWORD dwProcessId = static_cast<DWORD>(alField[0]);
    if (!FormatReplyEventName(dwProcessId, static_cast<DWORD>(alField[1]), static_cast<DWORD>(alField[2]), dwSlot,
                              szExpected) ||
        replyEvent != szExpected || static_cast<long>(dwSlot) != alField[3]) {
        return 0;
    }
    return dwProcessId;
}

bool HasProcessEnded(DWORD dwProcessId)
{
    CHandle hProcess(OpenProcess(SYNCHRONIZE, FALSE, dwProcessId));
    if (!hProcess.Holds()) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    return WaitForSingleObject(hProcess.Get(), 0) == WAIT_OBJECT_0;
}

DWORD OwnSessionId(bool bOverride, DWORD dwOwnSession)
{
    DWORD dwSession = 0;
    if (bOverride || !ProcessIdToSessionId(GetCurrentProcessId(), &dwSession)) return dwOwnSession;
    return dwSession;
}

HANDLE OpenReplyEvent(DWORD dwRequester, const std::wstring& replyEvent, DWORD dwOwnSession, std::wstring* pOpenedAs)
{
    DWORD dwSession = 0;
    if (dwRequester != 0 && ProcessIdToSessionId(dwRequester, &dwSession) && dwSession != dwOwnSession) {
        std::wstring path = dwSession == 0 ? std::wstring(L"\\BaseNamedObjects\\")
                                           : L"\\Sessions\\" + std::to_wstring(dwSession) + L"\\BaseNamedObjects\\";
        path += replyEvent;
        HANDLE hEvent = OpenEventByObjectPath(path);
        if (hEvent != NULL) {
            *pOpenedAs = path;
            return hEvent;
        }
    }
    *pOpenedAs = replyEvent;
    return OpenEventW(EVENT_MODIFY_STATE, FALSE, replyEvent.c_str());
}
