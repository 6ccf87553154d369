// zedctl encrypt SRC DST: has the DLL's zmrIFF02 copy SRC to DST and the agent encrypt the
// copy, as an add-in does with an attachment. The call waits for the agent's answer.
#include "Zedctl.h"

#include "StatusText.h"
#include "ZedDllBinding.h"
#include "agent/AgentContract.h"

int CmdEncrypt(int argc, wchar_t** argv)
{
    if (argc < 2) return UsageError(L"encrypt", L"missing SRC or DST operand");
    if (argc > 2) return UsageError(L"encrypt", L"too many operands");

    CZedDll clsDll;
    if (!LoadZedDll(&clsDll)) return ZEDCTL_EXIT_FAILED;

    // Said first: a silent agent keeps the call for the whole wait.
    OutLine(L"waiting for the agent (up to " + std::to_wstring(AGENT_REPLY_WAIT_MS / 1000) + L" s)...");
    DWORD dwStatus = IFERR_FAILED;  // zmrIFF02 always writes it
    int nResult = clsDll.pfnIFF02(argv[0], argv[1], &dwStatus);
    OutLine(L"zmrIFF02 -> " + std::to_wstring(nResult) + L" " + StatusName(dwStatus) + L" (" +
            std::to_wstring(dwStatus) + L"): " + StatusMeaning(dwStatus));
    if (nResult != 1) {
        ErrLine(std::wstring(L"encrypt: ") + argv[1] + L" is not an encrypted copy of " + argv[0]);
        return ZEDCTL_EXIT_FAILED;
    }
    return ZEDCTL_EXIT_OK;
}
