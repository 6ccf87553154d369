#include "support/RequestChannel.h"

#include "support/TestEnv.h"

#include "agent/EncRequestArea.h"

#include "AgentSimNames.h"

#include <regex>

namespace zedtest {

std::wstring AgentFilePath(const wchar_t* pszName)
{
    return DeRuzDir() + L"\\" + pszName;
}

void InstallAgentFiles()
{
    for (const wchar_t* pszName : AGENT_PROGRAM_FILES) WriteBytes(AgentFilePath(pszName), "placeholder");
}

std::vector<TakenRequest> TakenRequests(const std::string& output)
{
    static const std::regex took(
        "agent-sim: took slot ([0-9]+): target \"([^\"]*)\" host \"([^\"]*)\" status ([0-9]+) extra \"([^\"]*)\" "
        "reply \"([^\"]*)\"");
    std::vector<TakenRequest> requests;
    size_t ofs = 0, ofsEnd;
    while ((ofsEnd = output.find("\r\n", ofs)) != std::string::npos) {
        std::string line = output.substr(ofs, ofsEnd - ofs);
        ofs = ofsEnd + 2;
        std::smatch match;
        if (line.rfind("agent-sim: took slot ", 0) != 0 || !std::regex_match(line, match, took)) continue;
        TakenRequest request;
        request.dwSlot = std::stoul(match[1]);
        request.target = match[2];
        request.host = match[3];
        request.dwStatus = std::stoul(match[4]);
        request.extra = match[5];
        request.reply = match[6];
        requests.push_back(request);
    }
    return requests;
}

std::string StandInEncrypted(const std::string& original)
{
    std::string bytes = AGENT_SIM_DRM_HEADER;
    for (char ch : original) bytes += static_cast<char>(ch ^ AGENT_SIM_XOR_KEY);
    return bytes;
}

bool CRequestArea::Open()
{
    return m_clsView.Open(FILE_MAP_READ | FILE_MAP_WRITE) == CEncAreaView::AREA_MAPPED;
}

DWORD CRequestArea::SlotState(DWORD dwSlot) const
{
    return *EncSlotDword(m_clsView.Get(), ENC_FIELD_SLOT_STATE, dwSlot);
}

std::string CRequestArea::Snapshot() const
{
    return std::string(reinterpret_cast<const char*>(Get()), ENC_AREA_BYTES);
}

}  // namespace zedtest
