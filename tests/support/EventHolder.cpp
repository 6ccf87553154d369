/*
 * Starts a helper process with event names as its arguments, polls until all of those events can
 * be opened, and ends the process on destruction.
 */
#include "support/EventHolder.h"

#include "support/TestEnv.h"

namespace zedtest {

namespace {

bool AllExist(const std::vector<std::wstring>& names)
{
    for (const std::wstring& name : names) {
        if (!CHandle(OpenEventW(SYNCHRONIZE, FALSE, name.c_str())).Holds()) return false;
    }
    return true;
}

}  // namespace

CEventHolder::~CEventHolder()
{
    if (!m_hProcess.Holds()) return;
    TerminateProcess(m_hProcess.Get(), 0);
    WaitForSingleObject(m_hProcess.Get(), 30000);
}

bool CEventHolder::Start(const std::vector<std::wstring>& names, DWORD dwTimeoutMs)
{
    std::wstring args;
    // Quotes keep a name with blanks together as one argument.
    for (const std::wstring& name : names) args += L"\"" + name + L"\" ";
    PROCESS_INFORMATION pi = {};
    if (!StartProgram(L"eventholder.exe", args, GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE), &pi))
        return false;
    CloseHandle(pi.hThread);
    m_hProcess.Reset(pi.hProcess);
    const DWORD dwStart = GetTickCount();
    while (!AllExist(names)) {
        // This wait is also the pause between polls, 20 ms, and gives up early if the helper has
        // ended.
        if (WaitForSingleObject(m_hProcess.Get(), 20) == WAIT_OBJECT_0) return false;
        if (GetTickCount() - dwStart > dwTimeoutMs) return false;
    }
    return true;
}

}  // namespace zedtest
