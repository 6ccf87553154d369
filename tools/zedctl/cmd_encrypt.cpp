// zedctl encrypt SRC DST: has the DLL's zmrIFF02 copy SRC to DST and the agent encrypt the
// copy, as an add-in does with an attachment. The call waits for the agent's answer.
#include "Zedctl.h"

#include "RequestRun.h"
#include "ZedDllBinding.h"

int CmdEncrypt(int argc, wchar_t** argv)
{
    SRequestArgs stArgs;
    if (int nExit = ParseRequestArgs(L"encrypt", argc, argv, &stArgs)) return nExit;

    CZedDll clsDll;
    if (!LoadZedDll(&clsDll)) return ZEDCTL_EXIT_FAILED;

    SRequestOutcome stOutcome;
    if (!RunWatchedRequest(clsDll, REQUEST_IFF02, stArgs, &stOutcome)) {
        ErrLine(L"encrypt: cannot start the call" + ErrorSuffix(GetLastError()));
        return ZEDCTL_EXIT_FAILED;
    }
    return ReportRequest(L"encrypt", REQUEST_IFF02, stArgs, stOutcome);
}
