// zedctl ade SRC DST: has the DLL's zmrIFF05 copy SRC to DST and the agent encrypt the
// copy when the automatic-encryption policy lists SRC's extension, as an add-in does with
// an attachment. The first call of a process loads the policy, so this one always does.
#include "Zedctl.h"

#include "StatusText.h"
#include "ZedDllBinding.h"

int CmdAde(int argc, wchar_t** argv)
{
    if (argc < 2) return UsageError(L"ade", L"missing SRC or DST operand");
    if (argc > 2) return UsageError(L"ade", L"too many operands");

    CZedDll clsDll;
    if (!LoadZedDll(&clsDll)) return ZEDCTL_EXIT_FAILED;

    DWORD dwStatus = IFERR_FAILED;  // zmrIFF05 always writes it
    int nResult = clsDll.pfnIFF05(argv[0], argv[1], &dwStatus);
    OutLine(L"zmrIFF05 -> " + std::to_wstring(nResult) + L" " + StatusName(dwStatus) + L" (" +
            std::to_wstring(dwStatus) + L"): " + StatusMeaning(dwStatus));
    if (nResult == 1) return ZEDCTL_EXIT_OK;
    if (dwStatus == IFERR_NO_EXTENSION || dwStatus == IFERR_NOT_TARGET) {
        ErrLine(std::wstring(L"ade: ") + argv[0] + L" is not an automatic-encryption target; nothing was copied");
    } else {
        ErrLine(std::wstring(L"ade: ") + argv[1] + L" is not an encrypted copy of " + argv[0]);
    }
    return ZEDCTL_EXIT_FAILED;
}
