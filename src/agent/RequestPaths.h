// The paths of one encryption request as the library hands them on. Made full, so that the
// agent, whose current folder is not the host's, finds the same file; given to the file
// system in the "\\?\" form where the ordinary form fails for its length (on Windows, a path
// of MAX_PATH characters or more in a process that is not long-path aware); compared as the
// file system resolves them, so that no second spelling of the source passes as another file.
#pragma once

#include <windows.h>

// The longest full path the library works with, terminator included.
const size_t REQUEST_PATH_CCH = 1040;

class CRequestPath {
public:
    CRequestPath();
    CRequestPath(const CRequestPath&) = delete;
    CRequestPath& operator=(const CRequestPath&) = delete;

    // Makes the full path (GetFullPathNameW) of pszPath, which a path in the "\\?\" form is
    // as it stands; false when the system cannot make it or it does not fit, and then Full()
    // is empty.
    bool Resolve(const wchar_t* pszPath);
    const wchar_t* Full() const { return m_szFull; }
    size_t Length() const { return m_cchFull; }
    // The "\\?\" form of the full path, for a full path of MAX_PATH characters or more that is
    // not in that form already; null for any other.
    const wchar_t* Extended() const { return m_bExtended ? m_szExtended : NULL; }

    // Whether the full path names a device rather than a file on a volume: "\\.\..." (also
    // what NUL, CON, COM1 and the like are made into, a pipe "\\.\pipe\..."), another
    // machine's pipe or mailslot ("\\server\pipe\..."), or a "\\?\" form that names
    // neither a drive, nor a network share, nor a volume.
    bool NamesDevice() const;

    // GetFileAttributesW, SetFileAttributesW and an open for attributes only, each retried
    // through the "\\?\" form when the ordinary one fails. After a failure, the thread's last
    // error is that of the last attempt.
    DWORD Attributes() const;
    BOOL SetAttributes(DWORD dwAttributes) const;
    HANDLE OpenForAttributes() const;

private:
    wchar_t m_szFull[REQUEST_PATH_CCH];
    wchar_t m_szExtended[REQUEST_PATH_CCH + 8];
    size_t m_cchFull;
    bool m_bExtended;
};

// CopyFileW from one to the other, over an existing destination, retried with the "\\?\"
// forms when the ordinary one fails and either path has one. A failed copy onto a
// destination that did not exist leaves nothing there; one that existed is never removed.
// After a failure, the thread's last error is that of the last attempt.
BOOL CopyRequestFile(const CRequestPath& clsSource, const CRequestPath& clsDestination);

enum DestinationCheck {
    DEST_USABLE,  // neither a device nor the source
    DEST_DEVICE,  // by its name, or by the type of what opens under it
    DEST_SOURCE,  // the source's own file in another spelling
};
// Whether the destination names a device or the source's own file. By its name first; then,
// for a destination that exists, by what opens under it: not a disk file, or the source's
// file by the identities of the two (FileIdentity.h). Where they cannot both be read, and for
// a destination that does not exist, by the full paths and the long names (letter case
// aside, a "\\?\" form counting as the path it stands for).
DestinationCheck CheckDestination(const CRequestPath& clsSource, const CRequestPath& clsDestination);
