/*
 * Tells by a zero wait on a fresh thread whether a mutex is taken, and uses that probe to see when
 * the helper process holds it. Start() must succeed before WaitForRelease(), which waits for the
 * process itself and judges by its exit code.
 */
#include "support/MutexProbe.h"

#include "support/TestEnv.h"

#include <string>
#include <thread>

namespace zedtest {

DWORD ProbeMutexFromOtherThread(const wchar_t* pszName)
{
    std::wstring name = pszName;
    DWORD dwResult = WAIT_FAILED;
    std::thread probe([&] {
        HANDLE hMutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (hMutex == NULL) return;
        dwResult = WaitForSingleObject(hMutex, 0);
        // An abandoned mutex also passes to the waiting thread, so both results need a release.
        if (dwResult == WAIT_OBJECT_0 || dwResult == WAIT_ABANDONED) ReleaseMutex(hMutex);
        CloseHandle(hMutex);
    });
    // The thread writes dwResult by reference, so it must end before the value is read.
    probe.join();
    return dwResult;
}

CMutexHolder::~CMutexHolder()
{
    if (!m_hProcess.Holds() || WaitForSingleObject(m_hProcess.Get(), 0) == WAIT_OBJECT_0) return;
    TerminateProcess(m_hProcess.Get(), 0);
    WaitForSingleObject(m_hProcess.Get(), 30000);
}

bool CMutexHolder::Start(const std::wstring& name, DWORD dwHoldMs)
{
    PROCESS_INFORMATION pi = {};
    if (!StartProgram(L"mutexholder.exe", Quoted(name) + L" " + std::to_wstring(dwHoldMs),
                      GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE), &pi))
        return false;
    CloseHandle(pi.hThread);
    m_hProcess.Reset(pi.hProcess);
    const DWORD dwStart = GetTickCount();
    // WAIT_FAILED means the mutex cannot be opened yet, WAIT_OBJECT_0 that it is still free; both
    // go on polling.
    while (ProbeMutexFromOtherThread(name.c_str()) != WAIT_TIMEOUT) {
        // Paces the polling and notices an early end at once.
        if (WaitForSingleObject(m_hProcess.Get(), 10) == WAIT_OBJECT_0) return false;
        // The unsigned difference stays right when the tick count wraps.
        if (GetTickCount() - dwStart > 30000) return false;
    }
    return true;
}

bool CMutexHolder::WaitForRelease(DWORD dwTimeoutMs)
{
    DWORD dwExitCode = 1;
    return WaitForSingleObject(m_hProcess.Get(), dwTimeoutMs) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(m_hProcess.Get(), &dwExitCode) && dwExitCode == 0;
}

}  // namespace zedtest
