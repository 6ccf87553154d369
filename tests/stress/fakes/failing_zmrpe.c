/* A companion library that fails: nfpproc04 and nfpproc05 report an error and leave the
   thread's last error changed, and its process detach fails. The recording of the calls and
   the other entry points are the ordinary fake's (tools/companion-rec/fake_zmrpe.c). */
#include <windows.h>

void WINAPI nfpproc04(DWORD dwTick);
void WINAPI nfpproc05(void);
void FakeZmrpeRecordLife(DWORD dwReason, LPVOID lpReserved);

BOOL WINAPI FailingNfpproc04(DWORD dwTick)
{
    nfpproc04(dwTick);
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

BOOL WINAPI FailingNfpproc05(void)
{
    nfpproc05();
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    (void)hInstance;
    FakeZmrpeRecordLife(dwReason, pReserved);
    return dwReason != DLL_PROCESS_DETACH;
}
