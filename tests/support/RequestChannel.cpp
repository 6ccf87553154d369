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
    // Built once, as compiling a regex is slow. The quoted fields may be empty but cannot contain
    // a quote.
    static const std::regex took(
        "agent-sim: took slot ([0-9]+): target \"([^\"]*)\" host \"([^\"]*)\" status ([0-9]+) extra \"([^\"]*)\" "
        "reply \"([^\"]*)\"");
    std::vector<TakenRequest> requests;
    size_t ofs = 0, ofsEnd;
    // Only lines ended by CR LF count, so a line still being written is left out until a later
    // call gets the fuller output.
    while ((ofsEnd = output.find("\r\n", ofs)) != std::string::npos) {
        std::string line = output.substr(ofs, ofsEnd - ofs);
        ofs = ofsEnd + 2;
        std::smatch match;
        // The plain prefix test spares the other lines the cost of the regex.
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
    // XOR keeps the length, so the result is longer than the original by exactly the header; an
    // empty original gives the header alone.
    for (char ch : original) bytes += static_cast<char>(ch ^ AGENT_SIM_XOR_KEY);
    return bytes;
}

bool CRequestArea::Open()
{
    return m_clsView.Open(FILE_MAP_READ | FILE_MAP_WRITE) == CEncAreaView::AREA_MAPPED;
}

namespace {

// The request mutex held while it lives, when it exists: an agent reads so. The stand-in
// frees a slot just after it signals the reply event, so a host may have its answer a moment
// before the slot is free, but never before the stand-in's turn ends.
class CAreaReading {
public:
    CAreaReading() : m_hMutex(OpenMutexW(SYNCHRONIZE, FALSE, AGENT_REQUEST_MUTEX_NAME))
    {
        DWORD dwWait = m_hMutex.Holds() ? WaitForSingleObject(m_hMutex.Get(), 30000) : WAIT_FAILED;
        m_bHeld = dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
    }
    ~CAreaReading()
    {
        if (m_bHeld) ReleaseMutex(m_hMutex.Get());
    }

private:
    CHandle m_hMutex;
    bool m_bHeld = false;
};

}  // namespace

DWORD CRequestArea::SlotState(DWORD dwSlot) const
{
    CAreaReading clsReading;
    return *EncSlotDword(m_clsView.Get(), ENC_FIELD_SLOT_STATE, dwSlot);
}

std::string CRequestArea::Snapshot() const
{
    CAreaReading clsReading;
    return std::string(reinterpret_cast<const char*>(Get()), ENC_AREA_BYTES);
}

}  // namespace zedtest
