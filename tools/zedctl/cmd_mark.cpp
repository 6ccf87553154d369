// zedctl mark FILE [SECONDS]: holds the file-in-use marker for FILE, as an add-in does
// while it works on a file: zmrIFF03 opens it, zmrIFF04 closes it after Enter or after
// SECONDS. Meanwhile the agent, or anyone, can see the event by its name.
#include "Zedctl.h"

#include "Json.h"
#include "StatusText.h"
#include "ZedDllBinding.h"
#include "agent/FileInUseEvent.h"

#include <wchar.h>

namespace {

const DWORD MARK_MAX_SECONDS = 86400;

// "zmrIFF03 -> 1 IFERR_SUCCESS (0)". The DLL leaves the status alone on success, so it
// starts as IFERR_SUCCESS.
void ReportCall(const wchar_t* pszExport, int nResult, DWORD dwStatus, CJsonWriter* pclsJson)
{
    TextLine(std::wstring(pszExport) + L" -> " + std::to_wstring(nResult) + L" " + StatusName(dwStatus) + L" (" +
             std::to_wstring(dwStatus) + L")");
    pclsJson->BeginObject(pszExport).Number(L"result", nResult).Number(L"status", dwStatus);
    pclsJson->Text(L"status_name", StatusName(dwStatus)).EndObject();
}

bool ParseSeconds(const wchar_t* psz, DWORD* pdwSeconds)
{
    if (*psz == L'\0' || wcsspn(psz, L"0123456789") != wcslen(psz) || wcslen(psz) > 5) return false;
    *pdwSeconds = wcstoul(psz, NULL, 10);
    return *pdwSeconds <= MARK_MAX_SECONDS;
}

// Returns at the end of a line on stdin, or when stdin ends or cannot be read.
void WaitForEnter()
{
    HANDLE hIn = GetStdHandle(STD_INPUT_HANDLE);
    char ch = 0;
    DWORD cb = 0;
    while (ReadFile(hIn, &ch, 1, &cb, NULL) && cb == 1 && ch != '\n') {
    }
}

}  // namespace

int CmdMark(int argc, wchar_t** argv)
{
    if (argc < 1) return UsageError(L"mark", L"missing FILE operand");
    if (argc > 2) return UsageError(L"mark", L"too many operands");
    DWORD dwSeconds = 0;
    bool bTimed = argc == 2;
    if (bTimed && !ParseSeconds(argv[1], &dwSeconds)) {
        return UsageError(L"mark",
                          (L"SECONDS must be a whole number from 0 to " + std::to_wstring(MARK_MAX_SECONDS)).c_str());
    }

    CZedDll clsDll;
    if (!LoadZedDll(&clsDll)) return ZEDCTL_EXIT_FAILED;

    const wchar_t* pszPath = argv[0];
    CJsonWriter clsJson;
    clsJson.Text(L"command", L"mark").Text(L"file", pszPath);
    DWORD dwStatus = IFERR_SUCCESS;
    DWORD dwTick = GetTickCount();
    int nOpened = clsDll.pfnIFF03(dwTick, pszPath, &dwStatus);
    ReportCall(L"zmrIFF03", nOpened, dwStatus, &clsJson);
    if (nOpened != 1) {
        if (JsonRequested()) OutLine(clsJson.Number(L"exit", ZEDCTL_EXIT_FAILED).Finish());
        ErrLine(L"mark: the marker was not opened");
        return ZEDCTL_EXIT_FAILED;
    }

    // The DLL runs in this process, so the event carries this process's id.
    wchar_t szEventName[FILE_IN_USE_NAME_CCH];
    FormatFileInUseEventName(GetCurrentProcessId(), pszPath, szEventName);
    TextLine(std::wstring(L"event ") + szEventName);
    clsJson.Text(L"event", szEventName);

    if (bTimed) {
        TextLine(L"holding it for " + std::to_wstring(dwSeconds) + L" s");
        clsJson.Number(L"held_seconds", dwSeconds);
        Sleep(dwSeconds * 1000);
    } else {
        TextLine(L"holding it; press Enter to close");
        clsJson.Null(L"held_seconds");
        WaitForEnter();
    }

    dwStatus = IFERR_SUCCESS;
    dwTick = GetTickCount();
    int nClosed = clsDll.pfnIFF04(dwTick, &dwStatus);
    ReportCall(L"zmrIFF04", nClosed, dwStatus, &clsJson);
    int nExit = nClosed == 1 ? ZEDCTL_EXIT_OK : ZEDCTL_EXIT_FAILED;
    if (JsonRequested()) OutLine(clsJson.Number(L"exit", nExit).Finish());
    if (nClosed != 1) {
        ErrLine(L"mark: the marker was not closed");
        return ZEDCTL_EXIT_FAILED;
    }
    return ZEDCTL_EXIT_OK;
}
