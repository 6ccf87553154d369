#include "agent/RequestPaths.h"

#include "common/ExtendedPath.h"
#include "common/FileIdentity.h"
#include "common/Handles.h"
#include "common/SafeStr.h"

#include <wchar.h>

namespace {

// The ordinary form's result, or, when it failed and the path has a "\\?\" form, that one's.
template <typename TResult, typename FN>
TResult WithLongPathRetry(const CRequestPath& clsPath, TResult failure, FN fnCall)
{
    TResult result = fnCall(clsPath.Full());
    if (result != failure || clsPath.Extended() == NULL) return result;
    return fnCall(clsPath.Extended());
}

bool IsDriveRoot(const wchar_t* psz)
{
    return ((psz[0] >= L'A' && psz[0] <= L'Z') || (psz[0] >= L'a' && psz[0] <= L'z')) && psz[1] == L':' &&
           psz[2] == L'\\';
}

bool StartsWithNoCase(const wchar_t* pszText, const wchar_t* pszStart)
{
    return _wcsnicmp(pszText, pszStart, wcslen(pszStart)) == 0;
}

// A path as the name it stands for: whether it is a network path, and the text behind
// "\\", "\\?\UNC\" or "\\?\".
const wchar_t* NameWithoutPrefix(const wchar_t* pszPath, bool* pbNetwork)
{
    *pbNetwork = false;
    if (IsExtendedLengthPath(pszPath)) {
        pszPath += 4;
        if (!StartsWithNoCase(pszPath, L"UNC\\")) return pszPath;
        *pbNetwork = true;
        return pszPath + 4;
    }
    if (pszPath[0] == L'\\' && pszPath[1] == L'\\') {
        *pbNetwork = true;
        return pszPath + 2;
    }
    return pszPath;
}

bool EqualNames(const wchar_t* pszFirst, const wchar_t* pszSecond)
{
    bool bFirstNetwork, bSecondNetwork;
    const wchar_t* pszFirstName = NameWithoutPrefix(pszFirst, &bFirstNetwork);
    const wchar_t* pszSecondName = NameWithoutPrefix(pszSecond, &bSecondNetwork);
    return bFirstNetwork == bSecondNetwork && lstrcmpiW(pszFirstName, pszSecondName) == 0;
}

// The long name of the path (an 8.3 short name in it made long), or its full path when the
// system cannot give one, as for a file that does not exist.
void LongNameOf(const CRequestPath& clsPath, wchar_t* pszLong)
{
    const wchar_t* pszAsked = clsPath.Extended() != NULL ? clsPath.Extended() : clsPath.Full();
    DWORD cch = GetLongPathNameW(pszAsked, pszLong, REQUEST_PATH_CCH);
    if (cch == 0 || cch >= REQUEST_PATH_CCH) CopyStringCut(pszLong, REQUEST_PATH_CCH, clsPath.Full());
}

// Removes what a failed copy that created the destination left there (on a full disk, part
// of the file). The thread's last error stays the copy's.
void RemoveCopyFragment(const CRequestPath& clsDestination)
{
    const DWORD dwCopyError = GetLastError();
    // The file is someone else's when it was there before the copy began.
    if (dwCopyError != ERROR_FILE_EXISTS && dwCopyError != ERROR_ALREADY_EXISTS &&
        clsDestination.Attributes() != INVALID_FILE_ATTRIBUTES) {
        // The copy gives the file it creates the source's attributes, read-only among them.
        clsDestination.SetAttributes(FILE_ATTRIBUTE_NORMAL);
        WithLongPathRetry(clsDestination, FALSE, [](const wchar_t* pszPath) { return DeleteFileW(pszPath); });
    }
    SetLastError(dwCopyError);
}

}  // namespace

CRequestPath::CRequestPath() : m_cchFull(0), m_bExtended(false)
{
    m_szFull[0] = L'\0';
    m_szExtended[0] = L'\0';
}

bool CRequestPath::Resolve(const wchar_t* pszPath)
{
    m_szFull[0] = L'\0';
    m_szExtended[0] = L'\0';
    m_cchFull = 0;
    m_bExtended = false;
    // The "\\?\" form is full already and taken literally by the file system: made "full"
    // again it could lose a trailing blank or dot and name another file than the copy.
    DWORD cch;
    if (IsExtendedLengthPath(pszPath)) {
        cch = static_cast<DWORD>(BoundedLength(pszPath, REQUEST_PATH_CCH));
        if (cch < REQUEST_PATH_CCH) CopyStringCut(m_szFull, REQUEST_PATH_CCH, pszPath);
    } else {
        cch = GetFullPathNameW(pszPath, REQUEST_PATH_CCH, m_szFull, NULL);
    }
    if (cch == 0 || cch >= REQUEST_PATH_CCH) {
        m_szFull[0] = L'\0';
        return false;
    }
    m_cchFull = cch;
    m_bExtended = cch >= MAX_PATH && !IsExtendedLengthPath(m_szFull) && !NamesDevice() &&
                  SUCCEEDED(BuildExtendedLengthPath(m_szExtended, REQUEST_PATH_CCH + 8, m_szFull));
    return true;
}

bool CRequestPath::NamesDevice() const
{
    if (wcsncmp(m_szFull, L"\\\\.\\", 4) == 0) return true;
    bool bNetwork;
    const wchar_t* pszName = NameWithoutPrefix(m_szFull, &bNetwork);
    if (bNetwork) {
        // "\\server\pipe\..." and "\\server\mailslot\..." are another machine's pipes and
        // mailslots, not files on its shares.
        const wchar_t* pszShare = wcschr(pszName, L'\\');
        return pszShare != NULL &&
               (StartsWithNoCase(pszShare, L"\\pipe\\") || StartsWithNoCase(pszShare, L"\\mailslot\\"));
    }
    return IsExtendedLengthPath(m_szFull) && !IsDriveRoot(pszName) && !StartsWithNoCase(pszName, L"Volume{");
}

DWORD CRequestPath::Attributes() const
{
    return WithLongPathRetry(*this, INVALID_FILE_ATTRIBUTES,
                             [](const wchar_t* pszPath) { return GetFileAttributesW(pszPath); });
}

BOOL CRequestPath::SetAttributes(DWORD dwAttributes) const
{
    return WithLongPathRetry(
        *this, FALSE, [dwAttributes](const wchar_t* pszPath) { return SetFileAttributesW(pszPath, dwAttributes); });
}

HANDLE CRequestPath::OpenForAttributes() const
{
    // Reading attributes takes part in no sharing, so a file that others hold open without
    // sharing opens all the same; a folder needs the backup flag.
    return WithLongPathRetry(*this, INVALID_HANDLE_VALUE, [](const wchar_t* pszPath) {
        return CreateFileW(pszPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    });
}

BOOL CopyRequestFile(const CRequestPath& clsSource, const CRequestPath& clsDestination)
{
    // A destination that is not there yet must be the copy's own: it is created only if it
    // still does not exist, so that what a failed copy leaves behind, and only that, can be
    // removed. Where it cannot be told, it counts as existing and stays.
    const bool bNew = clsDestination.Attributes() == INVALID_FILE_ATTRIBUTES &&
                      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
    if (CopyFileW(clsSource.Full(), clsDestination.Full(), bNew)) return TRUE;
    if (bNew) RemoveCopyFragment(clsDestination);
    if (clsSource.Extended() == NULL && clsDestination.Extended() == NULL) return FALSE;
    if (CopyFileW(clsSource.Extended() != NULL ? clsSource.Extended() : clsSource.Full(),
                  clsDestination.Extended() != NULL ? clsDestination.Extended() : clsDestination.Full(), bNew))
        return TRUE;
    if (bNew) RemoveCopyFragment(clsDestination);
    return FALSE;
}

DestinationCheck CheckDestination(const CRequestPath& clsSource, const CRequestPath& clsDestination)
{
    if (clsDestination.NamesDevice()) return DEST_DEVICE;
    // An existing destination is told from the source by the identities of what opens under
    // the two names before the names are compared: in a case-sensitive folder two names that
    // differ only in case are two files.
    const bool bDestinationExists = clsDestination.Attributes() != INVALID_FILE_ATTRIBUTES;
    if (bDestinationExists) {
        CHandle hDestination(clsDestination.OpenForAttributes());
        if (hDestination.Holds() && GetFileType(hDestination.Get()) != FILE_TYPE_DISK) return DEST_DEVICE;
        SFileIdentity stSource, stDestination;
        if (hDestination.Holds() && ReadFileIdentity(hDestination.Get(), &stDestination)) {
            CHandle hSource(clsSource.OpenForAttributes());
            if (hSource.Holds() && ReadFileIdentity(hSource.Get(), &stSource)) {
                switch (CompareFileIdentities(stSource, stDestination)) {
                    case IDENTITY_SAME:
                        return DEST_SOURCE;
                    case IDENTITY_DIFFERENT:
                        return DEST_USABLE;
                    case IDENTITY_UNKNOWN:
                        break;
                }
            }
        }
    }
    // Without both identities, the names decide (letter case aside); for an existing
    // destination also its long name (an 8.3 short name made long). A destination that does
    // not exist is no file yet, so only its name can be the source's.
    if (EqualNames(clsSource.Full(), clsDestination.Full())) return DEST_SOURCE;
    if (!bDestinationExists) return DEST_USABLE;
    wchar_t szSourceLong[REQUEST_PATH_CCH], szDestinationLong[REQUEST_PATH_CCH];
    LongNameOf(clsSource, szSourceLong);
    LongNameOf(clsDestination, szDestinationLong);
    return EqualNames(szSourceLong, szDestinationLong) ? DEST_SOURCE : DEST_USABLE;
}
