// zedctl lockname: the name of the policy lock as this build derives it from its
// lock-name key, for comparing it with the agent's mutex.
#include "Zedctl.h"

#include "Json.h"
#include "policy/PolicyLock.h"

int CmdLockname(int argc, wchar_t**)
{
    if (argc != 0) return UsageError(L"lockname", L"takes no operands");
    wchar_t szName[OBJECT_NAME_CCH];
    if (!GetPolicyLockName(szName)) {
        ErrLine(L"cannot derive the policy lock's name");
        return ZEDCTL_EXIT_FAILED;
    }
    if (JsonRequested()) {
        OutLine(CJsonWriter().Text(L"command", L"lockname").Text(L"name", szName).Finish());
    } else {
        OutLine(szName);
    }
    return ZEDCTL_EXIT_OK;
}
