// zeded4ed-verify install and remove.
#include "Driver.h"

int CmdInstall(const std::vector<std::wstring>&)
{
    ErrLine(L"install: not built yet");
    return VERIFY_EXIT_CANNOT_RUN;
}

int CmdRemove(const std::vector<std::wstring>&)
{
    ErrLine(L"remove: not built yet");
    return VERIFY_EXIT_CANNOT_RUN;
}
