// The stand-in lists the file-in-use markers as an agent without a hook in the host does:
// through the object directories of the sessions, one entry per query. A marker is listed
// while the host holds it, in the host's session, and not after it was closed.
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include "AgentSimNames.h"

#include <gtest/gtest.h>

#include <string>

using namespace zedtest;

namespace {

TEST(AgentSimMarkers, ListsTheMarkerOfAHostWhileItIsHeldInTheHostsSession)
{
    ResetDeRuz();
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    DWORD dwSession = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &dwSession));
    const std::string marker = "agent-sim: marker FIE@" + std::to_string(GetCurrentProcessId()) +
                               "_listed-report.doc in \\Sessions\\" + std::to_string(dwSession) +
                               "\\BaseNamedObjects\r\n";
    std::wstring path = ScratchDir(L"listed_markers") + L"\\listed-report.doc";

    DWORD dwStatus = 0;
    ASSERT_EQ(1, clsDll.pfnIFF03(GetTickCount(), path.c_str(), &dwStatus)) << dwStatus;
    ProcessResult held = RunProgram(AGENT_SIM_EXE, L"--list-markers");
    ASSERT_EQ(1, clsDll.pfnIFF04(GetTickCount(), &dwStatus)) << dwStatus;
    ProcessResult closed = RunProgram(AGENT_SIM_EXE, L"--list-markers");

    EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_OK), held.dwExitCode) << held.output;
    EXPECT_NE(std::string::npos, held.output.find(marker)) << held.output;
    EXPECT_NE(std::string::npos, held.output.find(" object directories, read one entry at a time")) << held.output;
    EXPECT_EQ(std::string::npos, held.output.find("cannot list")) << held.output;
    EXPECT_EQ(static_cast<DWORD>(AGENT_SIM_EXIT_OK), closed.dwExitCode) << closed.output;
    EXPECT_EQ(std::string::npos, closed.output.find(marker)) << closed.output;
    ResetDeRuz();
}

}  // namespace
