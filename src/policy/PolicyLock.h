// The policy lock: a cross-process mutex that the DRM agent creates and holds while it
// writes the policy store. The library only opens it, waits for it a limited time and
// releases it after reading; when it is missing or busy the policy is read anyway.
#pragma once

#include <windows.h>

enum {
    OBJECT_NAME_CCH = 100,      // buffers of derived names, terminator included
    OBJECT_NAME_KEY_MAX = 100,  // longest key DeriveObjectName accepts, in bytes
};

// How long a policy load waits for the agent to release the lock.
const DWORD POLICY_LOCK_WAIT_MS = 3000;

// Upper-case hexadecimal form of the Blowfish encryption (zero-padded ECB) of pszText's
// UTF-16LE bytes under pszKey, into OBJECT_NAME_CCH characters. Returns the number of
// hexadecimal characters, 0 when a pointer is null, the text or key is empty, the key is
// longer than OBJECT_NAME_KEY_MAX bytes, the result would not fit or memory runs out.
int DeriveObjectName(const char* pszKey, const wchar_t* pszText, wchar_t* pszOut);

// "Global\PA_" followed by 48 hexadecimal characters, into OBJECT_NAME_CCH characters.
BOOL GetPolicyLockName(wchar_t* pszOut);

// Opens the agent's lock with SYNCHRONIZE access and waits for it at most dwWaitMs; the
// outcome of the wait is not examined. Null (and an error record) when it cannot be opened.
HANDLE OpenPolicyLock(DWORD dwWaitMs = POLICY_LOCK_WAIT_MS);

// Releases and closes a handle of OpenPolicyLock; null does nothing.
void ReleasePolicyLock(HANDLE hLock);

// Holds the lock for one policy load: Release() gives it up once, the destructor on the
// paths that did not.
class CPolicyLockScope {
public:
    explicit CPolicyLockScope(DWORD dwWaitMs) : m_hLock(OpenPolicyLock(dwWaitMs)) {}
    ~CPolicyLockScope() { Release(); }
    CPolicyLockScope(const CPolicyLockScope&) = delete;
    CPolicyLockScope& operator=(const CPolicyLockScope&) = delete;

    void Release()
    {
        ReleasePolicyLock(m_hLock);
        m_hLock = NULL;
    }

private:
    HANDLE m_hLock;
};
