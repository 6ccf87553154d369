// Second attempt to open a file whose path is too long for the ordinary open.
#pragma once

#include <windows.h>

// Opens a path of 260 to 515 characters through the "\\?\" form, with the access,
// sharing and flags of the recognition's own open. Returns INVALID_HANDLE_VALUE when
// nothing was opened, never null.
HANDLE CreateFileForLongPath(const wchar_t* pszPath);
