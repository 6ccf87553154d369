// The descriptor of the events the library creates: built once, with the same three grants
// for every event, and tried again after a failure; and the system classified once for all
// the labels of a process.
#include "agent/EventSecurity.h"
#include "agent/FileInUseEvent.h"
#include "common/Handles.h"
#include "support/FailingSecurity.h"
#include "support/ImportHook.h"
#include "support/ObjectSecurity.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

// Counts the opens of a process token, passing each one on.
int g_nTokenOpens = 0;
CImportHook* g_pTokenHook = NULL;
BOOL WINAPI CountedOpenProcessToken(HANDLE hProcess, DWORD dwAccess, PHANDLE phToken)
{
    ++g_nTokenOpens;
    typedef BOOL(WINAPI * PFN_OPEN_PROCESS_TOKEN)(HANDLE, DWORD, PHANDLE);
    return g_pTokenHook->Original<PFN_OPEN_PROCESS_TOKEN>()(hProcess, dwAccess, phToken);
}

// Counts the lookups of the routine that tells the system's true version, which every
// classification of a Vista or later system makes.
int g_nVersionLookups = 0;
CImportHook* g_pLookupHook = NULL;
FARPROC WINAPI CountedGetProcAddress(HMODULE hModule, LPCSTR pszName)
{
    if (HIWORD(reinterpret_cast<ULONG_PTR>(pszName)) != 0 && lstrcmpA(pszName, "RtlGetVersion") == 0)
        ++g_nVersionLookups;
    typedef FARPROC(WINAPI * PFN_GET_PROC_ADDRESS)(HMODULE, LPCSTR);
    return g_pLookupHook->Original<PFN_GET_PROC_ADDRESS>()(hModule, pszName);
}

class EventSecurityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        g_nTokenOpens = 0;
        g_nVersionLookups = 0;
    }
    void TearDown() override { ResetDeRuz(); }

    static std::wstring EventName(int i)
    {
        return L"zedtest_security_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(i);
    }
};

TEST_F(EventSecurityTest, OneTokenReadGivesEveryEventTheSameThreeGrants)
{
    const int EVENT_COUNT = 4;
    CEventSecurity clsSecurity;
    std::vector<CHandle> events;
    {
        CImportHook clsHook("OpenProcessToken", reinterpret_cast<void*>(CountedOpenProcessToken));
        ASSERT_TRUE(clsHook.Installed());
        g_pTokenHook = &clsHook;
        for (int i = 0; i < EVENT_COUNT; ++i)
            events.emplace_back(CreateEventForEveryone(EventName(i).c_str(), clsSecurity));
        g_pTokenHook = NULL;
    }
    EXPECT_EQ(1, g_nTokenOpens);
    for (const CHandle& hEvent : events) {
        ASSERT_TRUE(hEvent.Holds());
        ExpectOnlyTheEventGrants(hEvent.Get());
    }
}

TEST_F(EventSecurityTest, TheProcessReadsItsUserAndClassifiesTheSystemOnceForEveryFileInUseEvent)
{
    const wchar_t* paPaths[] = {L"C:\\mail\\one.doc", L"C:\\mail\\two.xls", L"C:\\mail\\three.pdf"};
    std::vector<CHandle> events;
    {
        CImportHook clsToken("OpenProcessToken", reinterpret_cast<void*>(CountedOpenProcessToken));
        CImportHook clsLookup("GetProcAddress", reinterpret_cast<void*>(CountedGetProcAddress));
        ASSERT_TRUE(clsToken.Installed() && clsLookup.Installed());
        g_pTokenHook = &clsToken;
        g_pLookupHook = &clsLookup;
        for (const wchar_t* pszPath : paPaths) {
            HANDLE hSlot = NULL;
            EXPECT_TRUE(CreateFileInUseEvent(pszPath, &hSlot)) << Narrow(pszPath);
            events.emplace_back(hSlot);
        }
        g_pTokenHook = NULL;
        g_pLookupHook = NULL;
    }
    // Once for the process, which an earlier test may already have done.
    EXPECT_LE(g_nTokenOpens, 1);
    EXPECT_LE(g_nVersionLookups, 1);
    // The Vista-or-later decision stays: every event got its label, and nothing failed.
    for (const CHandle& hEvent : events) {
        ASSERT_TRUE(hEvent.Holds());
        ExpectOnlyTheEventGrants(hEvent.Get());
        EXPECT_TRUE(HasLowLabel(hEvent.Get()));
    }
    for (const LogLine& line : ReadLog()) EXPECT_EQ('I', line.chLevel) << line.message;
}

TEST_F(EventSecurityTest, AFailedBuildIsTriedAgainAndABuiltOneIsKept)
{
    const struct {
        const char* pszRoutine;
        void* pfnHook;
        EventSecurityResult nExpected;
    } cases[] = {
        {"InitializeSecurityDescriptor", reinterpret_cast<void*>(FailInitializeSecurityDescriptor),
         EVSEC_DESCRIPTOR_FAILED},
        {"SetSecurityDescriptorDacl", reinterpret_cast<void*>(FailSetSecurityDescriptorDacl), EVSEC_DACL_FAILED},
        {"OpenProcessToken", reinterpret_cast<void*>(FailOpenProcessToken), EVSEC_DACL_FAILED},
    };
    for (const auto& c : cases) {
        CEventSecurity clsSecurity;
        {
            CImportHook clsHook(c.pszRoutine, c.pfnHook);
            ASSERT_TRUE(clsHook.Installed()) << c.pszRoutine;
            EXPECT_EQ(c.nExpected, clsSecurity.Build()) << c.pszRoutine;
            EXPECT_EQ(SECURITY_ERROR, GetLastError()) << c.pszRoutine;
        }
        EXPECT_EQ(EVSEC_OK, clsSecurity.Build()) << c.pszRoutine;
        {
            CImportHook clsHook(c.pszRoutine, c.pfnHook);
            EXPECT_EQ(EVSEC_OK, clsSecurity.Build()) << c.pszRoutine << ": built once, kept";
        }
        CHandle hEvent(CreateEventW(clsSecurity.GetAttributes(), FALSE, FALSE, NULL));
        ASSERT_TRUE(hEvent.Holds()) << c.pszRoutine;
        ExpectOnlyTheEventGrants(hEvent.Get());
    }
}

}  // namespace
