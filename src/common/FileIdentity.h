// Which file an open handle names, as its file system tells it. From Windows 8 and Server
// 2012 on, GetFileInformationByHandleEx(FileIdInfo) gives a 128-bit id with a 64-bit volume
// serial number; on ReFS only that one is unique, the 64-bit file index is not. Older
// systems, and file systems that do not answer that class, give the index alone.
#pragma once

#include <windows.h>

struct SFileIdentity {
    bool bWide;  // the 128-bit id was read
    ULONGLONG ullWideVolume;
    BYTE abWideId[16];
    bool bIndex;  // the 32-bit volume serial number and 64-bit index were read
    DWORD dwVolume;
    DWORD dwIndexHigh;
    DWORD dwIndexLow;
};

// Reads what the system gives of both; false when it gives neither.
bool ReadFileIdentity(HANDLE hFile, SFileIdentity* pstIdentity);

enum FileIdentityMatch {
    IDENTITY_SAME,
    IDENTITY_DIFFERENT,
    IDENTITY_UNKNOWN,  // the two have no kind of id in common
};
// By the 128-bit ids where both have one, else by the indexes.
FileIdentityMatch CompareFileIdentities(const SFileIdentity& stFirst, const SFileIdentity& stSecond);
