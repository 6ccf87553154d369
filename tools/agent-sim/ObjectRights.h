// The access lists that the stand-in gives its request objects with --minimal-rights: users
// get only the rights that a host needs, so that none of them can change an object's access
// list, take it over or delete it; SYSTEM and Administrators get full access.
#pragma once

#include <windows.h>

#include <string>

// The rights users get: to wait for and release the mutex, to signal the event, to read
// and write the area.
constexpr DWORD USER_REQUEST_EVENT_RIGHTS = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD USER_REQUEST_MUTEX_RIGHTS = SYNCHRONIZE;
constexpr DWORD USER_REQUEST_AREA_RIGHTS = FILE_MAP_READ | FILE_MAP_WRITE;
// "Users" are the Authenticated Users group, which holds every logged-on user.
constexpr wchar_t USER_GROUP_SID[] = L"S-1-5-11";
// --low-label: the low mandatory label, no write-up. On Windows a process below an object's
// integrity level gets no write-class right to it; an object without a label counts as
// medium, so a low-integrity host (a protected-mode browser, a sandboxed viewer) could
// signal neither the event nor write the area. Lowering an object's label to the creator's
// level or below needs no privilege. Wine stores the label but enforces none.
constexpr wchar_t LOW_LABEL_SACL[] = L"S:(ML;;NW;;;LW)";

// One object's descriptor: a protected DACL of three grants with bMinimal, the low label
// with bLowLabel. Null attributes when neither is asked for (the creator's default access
// list, no label) or when the descriptor cannot be built. With the label alone the
// descriptor has no DACL, and the object gets the creator's default access list.
class CObjectRights {
public:
    // dwAllRights: the object type's full access; dwUserRights: what users get.
    CObjectRights(bool bMinimal, DWORD dwAllRights, DWORD dwUserRights, bool bLowLabel = false);
    ~CObjectRights();
    CObjectRights(const CObjectRights&) = delete;
    CObjectRights& operator=(const CObjectRights&) = delete;

    // False when a descriptor was asked for and could not be built.
    bool IsReady() const { return !m_bWanted || m_pDescriptor != NULL; }
    SECURITY_ATTRIBUTES* GetAttributes() { return m_pDescriptor != NULL ? &m_stAttributes : NULL; }

private:
    bool m_bWanted;
    PSECURITY_DESCRIPTOR m_pDescriptor;
    SECURITY_ATTRIBUTES m_stAttributes;
};

// Whether an object that existed before this run may be served through: its owner and its
// access list are those that the stand-in's own new object of that kind gets (hReference,
// made unnamed with the same attributes). Any process can create an event or a mutex of a
// Global\ name first, to read every path that the hosts send; an earlier run of the stand-in
// made its objects as this one would. Both are read with GetSecurityInfo, which needs
// READ_CONTROL: the create calls ask for all access, and get it from an earlier run's objects.
// False with *pWhy saying what differs, or why it could not be read.
bool IsOwnObject(HANDLE hExisting, HANDLE hReference, std::wstring* pWhy);
