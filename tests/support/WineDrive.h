// What Windows has and a test under Wine must make from the Unix side: a drive letter that
// reaches a folder (Wine keeps its drives as links in the prefix's dosdevices folder), and
// files that Wine's own calls would not create, such as two names that differ only in case.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace zedtest {

// Starts a Unix program with its arguments (Wine starts a native program given by its path
// on Z:, but gives no handle to wait on or read its exit code from) and waits, at most
// 30 s, until fnDone sees its effect; false when it could not be started or fnDone never did.
bool RunUnixProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::function<bool()>& fnDone);
// The Unix path of a Windows path; empty where it has none.
std::string UnixPathOf(const std::wstring& path);

// A free drive letter of the prefix that reaches folder while the object lives.
class CWineDrive {
public:
    explicit CWineDrive(const std::wstring& folder);
    ~CWineDrive();
    CWineDrive(const CWineDrive&) = delete;
    CWineDrive& operator=(const CWineDrive&) = delete;

    bool Made() const { return m_chLetter != 0; }
    // "X:", and "X:\" + name.
    std::wstring Drive() const { return std::wstring(1, m_chLetter) + L":"; }
    std::wstring PathOf(const std::wstring& name) const { return Drive() + L"\\" + name; }

private:
    wchar_t m_chLetter = 0;
    std::string m_link;
};

}  // namespace zedtest
