// The agent's companion library: loaded from the DE-RUZ directory on first need, its
// entry points looked up once, and unloaded when this library is unloaded. The policy
// refresh tells it through nfpproc04 and nfpproc05 when it starts and ends a policy access.
#pragma once

#include <windows.h>

#include "common/Handles.h"

// nfpproc04 takes the tick count taken just before the call; nfpproc05 takes nothing.
// Neither result is used; the other eleven entry points are looked up, never called.
typedef void(WINAPI* PFN_NFPPROC04)(DWORD dwTick);
typedef void(WINAPI* PFN_NFPPROC05)();

// Named as its log records name it ("CIFZmrpe::CheckAndLoadDLL()"); the file, after what it binds.
class CIFZmrpe {
public:
    CIFZmrpe();  // resolves the DE-RUZ directory; needs neither the log nor the call lock
    virtual ~CIFZmrpe();
    CIFZmrpe(const CIFZmrpe&) = delete;
    CIFZmrpe& operator=(const CIFZmrpe&) = delete;

    // 1 when the companion library is loaded, loading it now if need be; 0 when that fails,
    // and the next call tries again. Once loaded, it logs nothing and looks nothing up again.
    BOOL CheckAndLoadDLL();

    // Null until looked up, and for a name the library does not export.
    PFN_NFPPROC04 GetNfpproc04() const;
    PFN_NFPPROC05 GetNfpproc05() const;

    // Start and end of one policy access: each loads the library if need be and calls its
    // entry point when it has one; without either the notification is skipped silently.
    void NotifyPolicyAccessStart();
    void NotifyPolicyAccessEnd();

private:
    // The members that hold the entry points, in the order of their numbers.
    static FARPROC CIFZmrpe::*const s_apEntryMembers[];

    CModule m_hModule;
    wchar_t m_szDeRuzDir[MAX_PATH];
    FARPROC m_pfnNfpproc01;
    FARPROC m_pfnNfpproc02;
    FARPROC m_pfnNfpproc03;
    FARPROC m_pfnNfpproc07;
    FARPROC m_pfnNfpproc04;
    FARPROC m_pfnNfpproc11;
    FARPROC m_pfnNfpproc08;
    FARPROC m_pfnNfpproc05;
    FARPROC m_pfnNfpproc12;
    FARPROC m_pfnNfpproc06;
    FARPROC m_pfnNfpproc09;
    FARPROC m_pfnNfpproc10;
    FARPROC m_pfnNfpproc13;
};

// The one binding of the process. It unloads the companion library when this library is
// unloaded by FreeLibrary, never at process end (common/ProcessObject.h).
extern CIFZmrpe& g_clsZmrpe;
