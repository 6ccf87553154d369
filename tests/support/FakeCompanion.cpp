/*
 * Puts a build of the fake in place and hands it a file path through an environment variable,
 * which processes started meanwhile inherit. Writers and reader share only that file: each record
 * is appended with CR LF behind it, and Calls() splits the text there.
 */
#include "support/FakeCompanion.h"

#include "support/TestEnv.h"

#include "agent/AgentContract.h"

#include <string.h>

namespace zedtest {

std::wstring CompanionPath()
{
    return DeRuzDir() + L"\\" + AGENT_COMPANION_DLL;
}

bool InstallFakeCompanion(const wchar_t* pszBuild)
{
    return CopyFileW((BinDir() + L"\\" + pszBuild).c_str(), CompanionPath().c_str(), FALSE) != FALSE;
}

CCompanionRecording::CCompanionRecording(const std::wstring& path, const wchar_t* pszVariable)
    : m_path(path), m_pszVariable(pszVariable)
{
    // Lines left by an earlier run would mix with the new ones.
    DeleteFileW(m_path.c_str());
    SetEnvironmentVariableW(m_pszVariable, m_path.c_str());
}

CCompanionRecording::~CCompanionRecording()
{
    SetEnvironmentVariableW(m_pszVariable, NULL);
}

std::vector<std::string> CCompanionRecording::Calls() const
{
    std::vector<std::string> calls;
    std::string text = ReadBytes(m_path);
    size_t ofs = 0, ofsEnd;
    // Only closed lines count: "a\r\nb" gives just "a".
    while ((ofsEnd = text.find("\r\n", ofs)) != std::string::npos) {
        calls.push_back(text.substr(ofs, ofsEnd - ofs));
        ofs = ofsEnd + 2;
    }
    return calls;
}

void AppendCompanionEvent(const char* pszLine, const wchar_t* pszVariable)
{
    wchar_t szPath[MAX_PATH];
    DWORD cch = GetEnvironmentVariableW(pszVariable, szPath, MAX_PATH);
    // 0 means unset or empty; MAX_PATH or more is the size needed, with no path stored.
    if (cch == 0 || cch >= MAX_PATH) return;
    HANDLE hFile = CreateFileW(szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return;
    DWORD cbWritten = 0;
    WriteFile(hFile, pszLine, static_cast<DWORD>(strlen(pszLine)), &cbWritten, NULL);
    WriteFile(hFile, "\r\n", 2, &cbWritten, NULL);
    CloseHandle(hFile);
}

}  // namespace zedtest
