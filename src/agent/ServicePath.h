// A destination path as the agent, a LocalSystem service in session 0, can open it. Drive
// letters made with SUBST and mapped network drives belong to the logon session of the user
// who made them, so the agent does not see them: such a drive is replaced by what it stands
// for. A SUBST drive by its target, which QueryDosDeviceW gives as "\??\C:\folder"; a mapped
// drive by the share's UNC path from WNetGetUniversalNameW, of mpr.dll, which is loaded at
// run time from the system folder so that the library's import table names only the system
// DLLs it has always named.
#pragma once

#include "agent/RequestPaths.h"

#include <windows.h>

enum ServicePathResult {
    SVCPATH_AS_GIVEN,      // no drive of the user's session: the path is placed as it is
    SVCPATH_TRANSLATED,    // the path names the same file through what the agent sees
    SVCPATH_UNTRANSLATED,  // a drive that could not be translated: the path as it is, Error() says why
    SVCPATH_TOO_LONG,      // the translated path does not fit REQUEST_PATH_CCH characters; Get() is empty
};

class CServicePath {
public:
    CServicePath();
    CServicePath(const CServicePath&) = delete;
    CServicePath& operator=(const CServicePath&) = delete;

    // Translates a full path (CRequestPath::Full), "\\?\" form included, which keeps that
    // form; a SUBST drive on another such drive is followed to its end.
    ServicePathResult Translate(const wchar_t* pszFull);
    const wchar_t* Get() const { return m_szPath; }
    size_t Length() const { return m_cchPath; }
    bool Untranslated() const { return m_nResult == SVCPATH_UNTRANSLATED; }
    // For an untranslated path, the error of the step that failed.
    DWORD Error() const { return m_dwError; }

private:
    ServicePathResult TooLong();

    wchar_t m_szPath[REQUEST_PATH_CCH];
    size_t m_cchPath;
    ServicePathResult m_nResult;
    DWORD m_dwError;
};
