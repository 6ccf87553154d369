/* An add-in DLL linked through the import library, as docs/api.md once told add-ins to
 * build: its import of the library is resolved when the host loads it, and not from its own
 * folder. The host then cannot load it at all. */
#include "zeded4ed.h"

__declspec(dllexport) int AddinPrepareAttachment(const wchar_t* pszSource, const wchar_t* pszDestination,
                                                 wchar_t* pszSend, DWORD cchSend)
{
    (void)pszDestination;
    if (cchSend > 0) pszSend[0] = L'\0';
    return zmrIFF01(pszSource);
}
