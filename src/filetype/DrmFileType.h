// Recognising a protected document from the first 43 bytes of its file.
#pragma once

#include <windows.h>

enum DrmFileType {
    DRMFT_NONE = 0,
    DRMFT_MARKANY = 2,
    DRMFT_INCOPS = 3,
    DRMFT_FASOO = 4,
    DRMFT_ZEMRA = 5,
    DRMFT_ESDRM = 6,
    DRMFT_IXSEE = 7,
    DRMFT_ZEMRA_SERVER = 9,
    DRMFT_ZEMRA_EXTERNAL = 10,
};

// Bytes of the header that are mapped and compared; nothing further is read.
const DWORD DRM_HEADER_BYTES = 43;

// FILE_ATTRIBUTE_NORMAL | ARCHIVE | SYSTEM | HIDDEN, as both opens of the recognition pass them.
const DWORD DRM_OPEN_FLAGS = 0xA6;

class CIFDrmFileType {
public:
    CIFDrmFileType() {}
    virtual ~CIFDrmFileType() {}

    DrmFileType GetDrmFileType(const wchar_t* pszPath);
};

// 1 when the first word of the mapped header could be read, 0 after an in-page error,
// which is logged with the view's address and the path.
BOOL CheckRead(const void* pView, const wchar_t* pszPath);

// The code of the first signature that the header matches, DRMFT_NONE for none.
DrmFileType MatchDrmSignature(const BYTE* pHeader);
