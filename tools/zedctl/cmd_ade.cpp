// zedctl ade SRC DST: has the DLL's zmrIFF05 copy SRC to DST and the agent encrypt the
// copy when the automatic-encryption policy lists SRC's extension, as an add-in does with
// an attachment. The first call of a process loads the policy, so this one always does.
#include "Zedctl.h"

#include "RequestRun.h"
#include "ZedDllBinding.h"

int CmdAde(int argc, wchar_t** argv)
{
    SRequestArgs stArgs;
    if (int nExit = ParseRequestArgs(L"ade", argc, argv, &stArgs)) return nExit;

    CZedDll clsDll;
    if (!LoadZedDll(&clsDll)) return ZEDCTL_EXIT_FAILED;

    SRequestOutcome stOutcome;
    if (!RunWatchedRequest(clsDll, REQUEST_IFF05, stArgs, &stOutcome)) {
        ErrLine(L"ade: cannot start the call" + ErrorSuffix(GetLastError()));
        return ZEDCTL_EXIT_FAILED;
    }
    return ReportRequest(L"ade", REQUEST_IFF05, stArgs, stOutcome);
}
