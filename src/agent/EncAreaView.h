// The agent's request area as one process holds it: the mapping's handle and a view of its
// ENC_AREA_BYTES bytes, released together by scope. The one place that opens, creates and
// maps the area; its fields are reached through EncSlotDword and EncSlotText.
#pragma once

#include "agent/AgentContract.h"
#include "common/Handles.h"

// Opens the area by name with exactly dwAccess. On Windows the area's access list decides:
// a user granted FILE_MAP_READ only is refused an open that asks for more. Null on failure,
// with GetLastError as the open left it.
HANDLE OpenEncAreaMapping(DWORD dwAccess, const wchar_t* pszName = AGENT_REQUEST_AREA_NAME);

// Creates the area as the agent does: cbSize bytes of the paging file, readable and writable
// by the creator, with psa's descriptor (null: the creator's default). pszName may be null for
// an unnamed area. GetLastError is ERROR_ALREADY_EXISTS when an area of that name existed.
// Creating a Global\ area needs SeCreateGlobalPrivilege: the agent's service has it.
HANDLE CreateEncAreaMapping(SECURITY_ATTRIBUTES* psa, const wchar_t* pszName = AGENT_REQUEST_AREA_NAME,
                            DWORD cbSize = ENC_AREA_BYTES);

class CEncAreaView {
public:
    enum Result {
        AREA_MAPPED,      // the mapping is held and its view mapped
        AREA_NOT_OPENED,  // no mapping: it could not be opened or created
        AREA_NOT_MAPPED,  // the mapping is held, but its view could not be mapped
    };

    CEncAreaView() = default;
    CEncAreaView(CEncAreaView&&) = default;
    CEncAreaView& operator=(CEncAreaView&&) = default;

    // Opens the area by name and maps it, both with exactly dwAccess (FILE_MAP_READ, or
    // FILE_MAP_READ | FILE_MAP_WRITE). On failure GetLastError is the failing call's code.
    Result Open(DWORD dwAccess, const wchar_t* pszName = AGENT_REQUEST_AREA_NAME);
    // Creates the area (see CreateEncAreaMapping) and maps it for reading and writing.
    Result Create(SECURITY_ATTRIBUTES* psa, const wchar_t* pszName = AGENT_REQUEST_AREA_NAME,
                  DWORD cbSize = ENC_AREA_BYTES);
    // Takes over a mapping that the caller opened or created, and maps it with dwAccess.
    Result Map(CHandle hMapping, DWORD dwAccess);

    void* Get() const { return m_clsView.Get(); }
    HANDLE Mapping() const { return m_hMapping.Get(); }
    // Unmaps the view and keeps the mapping.
    void Unmap() { m_clsView.Unmap(); }
    void Close();

private:
    // The view goes before the mapping.
    CHandle m_hMapping;
    CMappedView m_clsView;
};
