// Second attempts, through the "\\?\" form, for a file whose path is too long for the
// ordinary form: the recognition's open, and zmrIFF01's attribute test before it.
#pragma once

#include <windows.h>

// Opens a path of 260 to 515 characters through the "\\?\" form, with the access,
// sharing and flags of the recognition's own open. Returns INVALID_HANDLE_VALUE when
// nothing was opened, never null.
HANDLE CreateFileForLongPath(const wchar_t* pszPath);

// GetFileAttributesW, retried through the "\\?\" form for exactly the paths that
// CreateFileForLongPath retries, without its messages. When both fail, the thread's last
// error is that of the ordinary form.
DWORD GetFileAttributesForLongPath(const wchar_t* pszPath);
