// The security of the events that the library creates for the agent to open: a DACL that
// grants full access to LocalSystem, the Administrators group and the user the process runs
// as, and to nobody else.
#pragma once

#include <windows.h>

enum EventSecurityResult {
    EVSEC_OK = 0,
    EVSEC_DESCRIPTOR_FAILED,  // the descriptor itself could not be initialised
    EVSEC_DACL_FAILED,        // the DACL could not be built or set into the descriptor
};

// Owns the descriptor, its DACL and the security attributes that point to them; nothing
// is allocated, so all of it ends with the object. Built once: neither the process's user
// nor the other grants change while a process runs, so every later event gets the same
// descriptor.
class CEventSecurity {
public:
    CEventSecurity();
    CEventSecurity(const CEventSecurity&) = delete;
    CEventSecurity& operator=(const CEventSecurity&) = delete;

    // Builds the descriptor on its first successful call; later calls change nothing. On
    // failure the thread's last error is that of the failed call, and the next call tries again.
    EventSecurityResult Build();

    // Security attributes without inheritance; valid after a successful Build, for as long
    // as the object lives.
    SECURITY_ATTRIBUTES* GetAttributes() { return &m_stAttributes; }

private:
    BOOL BuildDacl();

    // One ACCESS_ALLOWED_ACE per grant, each with a SID of at most SECURITY_MAX_SID_SIZE bytes.
    static const DWORD GRANT_COUNT = 3;
    static const DWORD DACL_BYTES = sizeof(ACL) + GRANT_COUNT * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);

    BOOL m_bBuilt;
    SECURITY_DESCRIPTOR m_stDescriptor;
    SECURITY_ATTRIBUTES m_stAttributes;
    union {
        ACL m_stAcl;
        BYTE m_abAcl[DACL_BYTES];
    };
};

// The process's own descriptor, used under the call lock for every event the exports create.
CEventSecurity& ProcessEventSecurity();

// Whether the process runs in an app container. Its named objects then live in the
// container's own directory, where the agent never looks, so it cannot be served. False on
// systems without app containers, and when the token cannot be read: the reply event's
// descriptor reads the same token and fails the request then.
BOOL IsAppContainerProcess();
