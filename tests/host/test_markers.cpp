// File-in-use markers through the real DLL, as an add-in opens and closes them with
// zmrIFF03 and zmrIFF04, and the events as other processes see them.
#include "common/Handles.h"
#include "support/ObjectSecurity.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

const DWORD UNTOUCHED = 0xDEADBEEF;

// Ticks well inside and well outside the 3000 ms window, leaving the calls a wide margin.
DWORD RecentTick()
{
    return GetTickCount() - 1000;
}
DWORD ExpiredTick()
{
    return GetTickCount() - 60000;
}
DWORD AheadTick()
{
    return GetTickCount() + 1000;
}  // wraps to an elapsed time near 2^32

std::wstring MarkerName(const std::wstring& namePart)
{
    return L"FIE@" + std::to_wstring(GetCurrentProcessId()) + L"_" + namePart;
}

bool EventExists(const std::wstring& name)
{
    return CHandle(OpenEventW(SYNCHRONIZE, FALSE, name.c_str())).Holds();
}

class MarkerTest : public ::testing::Test {
protected:
    // One load for the whole suite, so that its tests share one library state as an
    // add-in's calls do.
    static void SetUpTestSuite()
    {
        s_pDll = new ZedDll;
        if (!s_pDll->Load()) {
            delete s_pDll;
            s_pDll = NULL;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_pDll;
        s_pDll = NULL;
    }

    void SetUp() override
    {
        ASSERT_NE(nullptr, s_pDll) << Narrow(ZED_DLL_FILE_NAME) << " did not load";
        ResetDeRuz();
        m_dir = ScratchDir(L"markers");
    }
    void TearDown() override
    {
        // An expired zmrIFF03 closes whatever marker a test left open and opens none.
        if (s_pDll != NULL) Open(ExpiredTick(), L"cleanup");
        ResetDeRuz();
    }

    int Open(DWORD dwTick, const wchar_t* pszPath, DWORD* pdwStatus = NULL)
    {
        return s_pDll->pfnIFF03(dwTick, pszPath, pdwStatus);
    }
    int Close(DWORD dwTick, DWORD* pdwStatus = NULL) { return s_pDll->pfnIFF04(dwTick, pdwStatus); }

    std::wstring PathOf(const std::wstring& name) const { return m_dir + L"\\" + name; }

    static ZedDll* s_pDll;
    std::wstring m_dir;
};

ZedDll* MarkerTest::s_pDll = NULL;

TEST_F(MarkerTest, SuccessLeavesTheStatusUntouched)
{
    DWORD dwStatus = UNTOUCHED;
    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"ok.doc").c_str(), &dwStatus));
    EXPECT_EQ(UNTOUCHED, dwStatus);
    EXPECT_TRUE(EventExists(MarkerName(L"ok.doc")));
    EXPECT_EQ(1, Close(GetTickCount(), &dwStatus));
    EXPECT_EQ(UNTOUCHED, dwStatus);
    EXPECT_FALSE(EventExists(MarkerName(L"ok.doc")));

    // A null status pointer is allowed, and a recent tick is inside the window.
    ASSERT_EQ(1, Open(RecentTick(), PathOf(L"nostatus.doc").c_str()));
    EXPECT_TRUE(EventExists(MarkerName(L"nostatus.doc")));
    EXPECT_EQ(1, Close(RecentTick()));
    EXPECT_FALSE(EventExists(MarkerName(L"nostatus.doc")));
}

TEST_F(MarkerTest, ClosingWithoutAnOpenMarkerGives4099)
{
    DWORD dwStatus = UNTOUCHED;
    EXPECT_EQ(0, Close(GetTickCount(), &dwStatus));
    EXPECT_EQ(static_cast<DWORD>(IFERR_FAILED), dwStatus);
    EXPECT_EQ(0, Close(GetTickCount()));

    // No marker beats an expired tick.
    dwStatus = UNTOUCHED;
    EXPECT_EQ(0, Close(ExpiredTick(), &dwStatus));
    EXPECT_EQ(static_cast<DWORD>(IFERR_FAILED), dwStatus);

    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"twice.doc").c_str()));
    ASSERT_EQ(1, Close(GetTickCount()));
    dwStatus = UNTOUCHED;
    EXPECT_EQ(0, Close(GetTickCount(), &dwStatus));
    EXPECT_EQ(static_cast<DWORD>(IFERR_FAILED), dwStatus);
}

TEST_F(MarkerTest, OutsideTheWindowCloseKeepsTheMarkerAndTheNextOpenEndsIt)
{
    for (DWORD (*pfnTick)() : {ExpiredTick, AheadTick}) {
        std::string label = pfnTick == ExpiredTick ? "expired tick" : "tick ahead";
        ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"kept.doc").c_str())) << label;

        DWORD dwStatus = UNTOUCHED;
        EXPECT_EQ(0, Close(pfnTick(), &dwStatus)) << label;
        EXPECT_EQ(static_cast<DWORD>(IFERR_EXPIRED), dwStatus) << label;
        EXPECT_TRUE(EventExists(MarkerName(L"kept.doc"))) << label;

        // An expired open closes the old marker first, and opens no new one.
        dwStatus = UNTOUCHED;
        EXPECT_EQ(0, Open(pfnTick(), PathOf(L"late.doc").c_str(), &dwStatus)) << label;
        EXPECT_EQ(static_cast<DWORD>(IFERR_EXPIRED), dwStatus) << label;
        EXPECT_FALSE(EventExists(MarkerName(L"kept.doc"))) << label;
        EXPECT_FALSE(EventExists(MarkerName(L"late.doc"))) << label;

        dwStatus = UNTOUCHED;
        EXPECT_EQ(0, Close(GetTickCount(), &dwStatus)) << label;
        EXPECT_EQ(static_cast<DWORD>(IFERR_FAILED), dwStatus) << label;
    }
}

TEST_F(MarkerTest, AnExpiredCloseCanBeFollowedByATimelyOne)
{
    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"retry.doc").c_str()));
    EXPECT_EQ(0, Close(ExpiredTick()));
    EXPECT_EQ(1, Close(GetTickCount()));
    EXPECT_FALSE(EventExists(MarkerName(L"retry.doc")));
}

TEST_F(MarkerTest, TwoOpensInARowLeaveOnlyTheSecond)
{
    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"first.doc").c_str()));
    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"second.doc").c_str()));
    EXPECT_FALSE(EventExists(MarkerName(L"first.doc")));
    EXPECT_TRUE(EventExists(MarkerName(L"second.doc")));
    EXPECT_EQ(1, Close(GetTickCount()));
    EXPECT_FALSE(EventExists(MarkerName(L"second.doc")));
    EXPECT_EQ(0, Close(GetTickCount()));
}

TEST_F(MarkerTest, AnotherProcessCanOpenTheMarkerWhileItIsHeld)
{
    std::wstring name = MarkerName(L"shared.doc");
    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"shared.doc").c_str()));
    ProcessResult r = RunProgram(L"eventprobe.exe", L"\"" + name + L"\"");
    EXPECT_EQ(0u, r.dwExitCode) << r.output;
    EXPECT_EQ(0u, r.output.rfind("open", 0)) << r.output;

    ASSERT_EQ(1, Close(GetTickCount()));
    r = RunProgram(L"eventprobe.exe", L"\"" + name + L"\"");
    EXPECT_EQ(1u, r.dwExitCode) << r.output;
    EXPECT_EQ(0u, r.output.rfind("missing", 0)) << r.output;
}

TEST_F(MarkerTest, TheNameCarriesAtMost31CharactersOfTheFileName)
{
    std::wstring forty = L"0123456789abcdefghijklmnopqrstuvwxyz.doc";  // 40 characters
    ASSERT_EQ(40u, forty.size());
    struct Case {
        std::wstring path;
        std::wstring namePart;
    } cases[] = {
        {PathOf(forty), forty.substr(0, 31)},
        {PathOf(L"never-written.doc"), L"never-written.doc"},  // the file need not exist
        {L"", L""},
        {m_dir + L"\\", L""},
    };
    for (const Case& c : cases) {
        std::string label = Narrow(c.path);
        DWORD dwStatus = UNTOUCHED;
        ASSERT_EQ(1, Open(GetTickCount(), c.path.c_str(), &dwStatus)) << label;
        EXPECT_EQ(UNTOUCHED, dwStatus) << label;
        EXPECT_TRUE(EventExists(MarkerName(c.namePart))) << label;
        EXPECT_EQ(1, Close(GetTickCount())) << label;
        EXPECT_FALSE(EventExists(MarkerName(c.namePart))) << label;
    }
}

TEST_F(MarkerTest, ANullPathOpensNothingAndEndsTheOldMarker)
{
    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"old.doc").c_str()));
    DWORD dwStatus = UNTOUCHED;
    EXPECT_EQ(0, Open(GetTickCount(), NULL, &dwStatus));
    EXPECT_EQ(static_cast<DWORD>(IFERR_FAILED), dwStatus);
    EXPECT_FALSE(EventExists(MarkerName(L"old.doc")));
    EXPECT_FALSE(EventExists(MarkerName(L"")));
    EXPECT_EQ(0, Close(GetTickCount()));
}

TEST_F(MarkerTest, CheckingAMarkedFileLeavesTheMarkerInPlace)
{
    std::wstring path = PathOf(L"checked.doc");
    WriteBytes(path, std::string(64, 'p'));
    ASSERT_EQ(1, Open(GetTickCount(), path.c_str()));
    EXPECT_EQ(0, s_pDll->pfnIFF01(path.c_str()));
    EXPECT_TRUE(EventExists(MarkerName(L"checked.doc")));
    EXPECT_EQ(1, Close(GetTickCount()));
    EXPECT_FALSE(EventExists(MarkerName(L"checked.doc")));

    // Without a marker the check's own event is gone when zmrIFF01 returns.
    EXPECT_EQ(0, s_pDll->pfnIFF01(path.c_str()));
    EXPECT_FALSE(EventExists(MarkerName(L"checked.doc")));
}

// An add-in unloaded with a marker still open: FreeLibrary ends the marker, so the agent
// does not see the file in use until the host ends.
TEST_F(MarkerTest, UnloadingTheLibraryEndsAnOpenMarker)
{
    ProcessResult r = RunProgram(L"unloadprobe.exe", L"\"" + PathOf(L"unloaded.doc") + L"\" unloaded.doc");
    ASSERT_EQ(0u, r.dwExitCode) << r.output;
    EXPECT_EQ(0u, r.output.rfind("iff03=1 held=1 after=0", 0)) << r.output;
}

// The records of this work, in order, from a fresh process with Debug on.
TEST_F(MarkerTest, LogLinesOfAFreshProcess)
{
    std::wstring path = PathOf(L"logged.doc");
    WriteBytes(path, std::string(64, 'p'));
    WriteDebugIni(L"1");
    ProcessResult r = RunProgram(L"markerprobe.exe", L"\"" + path + L"\" logged.doc");
    ASSERT_EQ(0u, r.dwExitCode) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("pid=(\\d+) iff03=1 held=1 iff04=1"))) << r.output;
    std::string pid = m[1].str(), name = "FIE@" + pid + "_logged.doc";

    const std::string created = "CreateEventForEveryone() -> CreateEvent(" + name + ") success";
    const std::string pidLine = "       ///////// 03 Function dwProcessId : " + pid + " ";
    const std::string labelled = "SetLowLabelToObject() -> SetNamedSecurityInfo() success";
    const std::vector<std::string> expected = {
        pidLine,  created,
        labelled,  // zmrIFF01's own event
        pidLine,  created,
        labelled,  // the marker
        pidLine,  created + ". But, Already EXISTS!",
        labelled,  // zmrIFF01 while it is open
    };
    std::vector<std::string> seen;
    for (const LogLine& line : ReadLog()) {
        const std::string& msg = line.message;
        bool bOurs = msg.rfind("CreateEventForEveryone", 0) == 0 || msg.rfind("SetLowLabel", 0) == 0 ||
                     msg.rfind("       /////////", 0) == 0;
        if (!bOurs) continue;
        EXPECT_EQ('I', line.chLevel) << msg;
        seen.push_back(msg);
    }
    EXPECT_EQ(expected, seen);
}

// --- The event's security, read back from the marker the DLL holds.

TEST_F(MarkerTest, TheDaclGrantsFullAccessToExactlyThreeAccounts)
{
    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"secured.doc").c_str()));
    CHandle hEvent(OpenEventW(READ_CONTROL, FALSE, MarkerName(L"secured.doc").c_str()));
    ASSERT_TRUE(hEvent.Holds()) << GetLastError();
    ExpectOnlyTheEventGrants(hEvent.Get());
}

TEST_F(MarkerTest, TheMarkerCarriesTheLowLabel)
{
    // Its log line is checked in LogLinesOfAFreshProcess.
    ASSERT_EQ(1, Open(GetTickCount(), PathOf(L"label.doc").c_str()));
    CHandle hEvent(OpenEventW(READ_CONTROL, FALSE, MarkerName(L"label.doc").c_str()));
    ASSERT_TRUE(hEvent.Holds());
    EXPECT_TRUE(HasLowLabel(hEvent.Get()));
}

}  // namespace
