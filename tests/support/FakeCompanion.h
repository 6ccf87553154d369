// The fake companion library from the tests' side: installing one of its builds as the
// agent's ZMRPE.dll, and reading the calls it recorded.
#pragma once

#include <windows.h>

#include "FakeZmrpe.h"

#include <string>
#include <vector>

namespace zedtest {

// C:\windows\deruz\ZMRPE.dll.
std::wstring CompanionPath();

// Copies a build of the fake from the bin folder to CompanionPath(); false when that fails.
bool InstallFakeCompanion(const wchar_t* pszBuild = FAKE_ZMRPE_DLL);

// Has the fake, in this process and in the processes it starts, record its calls (or, with
// FAKE_ZMRPE_EVENTS_VARIABLE, its loading and unloading) into an empty file at path, for as
// long as the object lives.
class CCompanionRecording {
public:
    explicit CCompanionRecording(const std::wstring& path, const wchar_t* pszVariable = FAKE_ZMRPE_CALLS_VARIABLE);
    ~CCompanionRecording();
    CCompanionRecording(const CCompanionRecording&) = delete;
    CCompanionRecording& operator=(const CCompanionRecording&) = delete;

    // The recorded lines, oldest first: "nfpproc04 <tick>", "nfpproc05", ...
    std::vector<std::string> Calls() const;

private:
    std::wstring m_path;
    const wchar_t* m_pszVariable;
};

// Appends a line to the file that pszVariable names (by default the events' file), among the
// fake's own records; nothing when it is unset. Safe at process end: the system only.
void AppendCompanionEvent(const char* pszLine, const wchar_t* pszVariable = FAKE_ZMRPE_EVENTS_VARIABLE);

}  // namespace zedtest
