#include "support/FakeCompanion.h"

#include "support/TestEnv.h"

#include "agent/AgentContract.h"

namespace zedtest {

std::wstring CompanionPath()
{
    return DeRuzDir() + L"\\" + AGENT_COMPANION_DLL;
}

bool InstallFakeCompanion(const wchar_t* pszBuild)
{
    return CopyFileW((BinDir() + L"\\" + pszBuild).c_str(), CompanionPath().c_str(), FALSE) != FALSE;
}

CCompanionRecording::CCompanionRecording(const std::wstring& path) : m_path(path)
{
    DeleteFileW(m_path.c_str());
    SetEnvironmentVariableW(FAKE_ZMRPE_CALLS_VARIABLE, m_path.c_str());
}

CCompanionRecording::~CCompanionRecording()
{
    SetEnvironmentVariableW(FAKE_ZMRPE_CALLS_VARIABLE, NULL);
}

std::vector<std::string> CCompanionRecording::Calls() const
{
    std::vector<std::string> calls;
    std::string text = ReadBytes(m_path);
    size_t ofs = 0, ofsEnd;
    while ((ofsEnd = text.find("\r\n", ofs)) != std::string::npos) {
        calls.push_back(text.substr(ofs, ofsEnd - ofs));
        ofs = ofsEnd + 2;
    }
    return calls;
}

}  // namespace zedtest
