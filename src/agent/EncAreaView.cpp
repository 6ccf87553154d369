#include "agent/EncAreaView.h"

#include <utility>

HANDLE OpenEncAreaMapping(DWORD dwAccess, const wchar_t* pszName)
{
    return OpenFileMappingW(dwAccess, FALSE, pszName);
}

HANDLE CreateEncAreaMapping(SECURITY_ATTRIBUTES* psa, const wchar_t* pszName, DWORD cbSize)
{
    return CreateFileMappingW(INVALID_HANDLE_VALUE, psa, PAGE_READWRITE, 0, cbSize, pszName);
}

CEncAreaView::Result CEncAreaView::Open(DWORD dwAccess, const wchar_t* pszName)
{
    return Map(CHandle(OpenEncAreaMapping(dwAccess, pszName)), dwAccess);
}

CEncAreaView::Result CEncAreaView::Create(SECURITY_ATTRIBUTES* psa, const wchar_t* pszName, DWORD cbSize)
{
    return Map(CHandle(CreateEncAreaMapping(psa, pszName, cbSize)), FILE_MAP_READ | FILE_MAP_WRITE);
}

CEncAreaView::Result CEncAreaView::Map(CHandle hMapping, DWORD dwAccess)
{
    // The caller reads GetLastError after a failed open: releasing what this view held
    // before must not change it.
    DWORD dwError = GetLastError();
    Close();
    SetLastError(dwError);
    m_hMapping = std::move(hMapping);
    if (!m_hMapping.Holds()) return AREA_NOT_OPENED;
    m_clsView.Reset(MapViewOfFile(m_hMapping.Get(), dwAccess, 0, 0, ENC_AREA_BYTES));
    return m_clsView.Get() != NULL ? AREA_MAPPED : AREA_NOT_MAPPED;
}

void CEncAreaView::Close()
{
    m_clsView.Unmap();
    m_hMapping.Close();
}
