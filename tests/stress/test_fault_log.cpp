// The log out of reach and its INI file locked, with the DLL loaded afresh for each case (the
// log reads its switch once per load) and the mix of all five exports against the agent
// stand-in: every answer stays what it is otherwise, a record that cannot be written is lost
// without a trace, the library creates no dump folder, and once the folder is back the next
// calls' records are written. A missing dump folder with zmrIFF01 alone is in
// host/test_log.cpp.
#include "StressMix.h"

#include "support/AgentSim.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include "common/Handles.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zedtest;
using namespace zedstress;

namespace {

const long CALLS = 150;

std::wstring TodaysLogFile()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    wchar_t szName[64];
    swprintf(szName, 64, L"\\%04d%02d%02d_ZEDED4ED.log", st.wYear, st.wMonth, st.wDay);
    return DumpDir() + szName;
}

bool IsFolder(const std::wstring& path)
{
    DWORD dwAttributes = GetFileAttributesW(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

class LogFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        WriteDebugIni(L"1");
        ASSERT_TRUE(m_clsAgent.Start(L"--serve --policy \"" + std::wstring(MIX_POLICY_TEXT) + L"\""))
            << m_clsAgent.Output();
        m_stFiles = PrepareMixFiles(ScratchDir(L"log_faults"));
        m_nSeed = GetTickCount();
    }
    void TearDown() override
    {
        SetFileAttributesW(DumpDir().c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_TRUE(m_clsAgent.StopByEvent());
        ResetDeRuz();
    }

    // Calls of the mix through the DLL, every answer checked.
    void RunMix(ZedDll& clsDll, long nCalls, const char* pszCase)
    {
        SMixRun stRun;
        stRun.stExports = ExportsOf(clsDll);
        stRun.pFiles = &m_stFiles;
        CMixWorker clsWorker(&stRun, m_nSeed++, 0);
        for (long i = 0; i < nCalls; ++i) {
            clsWorker.CallOnce();
            m_clsAgent.Output();  // its pipe must never fill up
        }
        EXPECT_EQ(0, clsWorker.FailureCount()) << pszCase;
        for (const std::string& failure : clsWorker.Failures()) ADD_FAILURE() << pszCase << ": " << failure;
        EXPECT_EQ("", ClearMarker(stRun.stExports)) << pszCase;
    }

    void DeleteLogs()
    {
        for (const std::wstring& file : LogFiles()) DeleteFileW(file.c_str());
    }

    // With the folder back, the next calls of the same load are written.
    void ExpectRecordsAgain(ZedDll& clsDll, const char* pszCase)
    {
        RunMix(clsDll, 20, pszCase);
        EXPECT_TRUE(LogHas(ReadLog(), 'I', "zmrIFF01 start")) << pszCase;
    }

    CAgentSim m_clsAgent;
    SMixFiles m_stFiles;
    unsigned m_nSeed = 0;
};

TEST_F(LogFaultTest, MissingDumpFolderIsNotCreated)
{
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    RemoveDumpFolder();
    RunMix(clsDll, CALLS, "missing");
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(DumpDir().c_str()));
    ASSERT_TRUE(CreateDirectoryW(DumpDir().c_str(), NULL));
    ExpectRecordsAgain(clsDll, "missing");
}

TEST_F(LogFaultTest, FileInThePlaceOfTheDumpFolderStaysAsItIs)
{
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    RemoveDumpFolder();
    WriteBytes(DumpDir(), "not a folder");
    RunMix(clsDll, CALLS, "a file");
    EXPECT_EQ("not a folder", ReadBytes(DumpDir()));
    ASSERT_TRUE(DeleteFileW(DumpDir().c_str()));
    ASSERT_TRUE(CreateDirectoryW(DumpDir().c_str(), NULL));
    ExpectRecordsAgain(clsDll, "a file");
}

TEST_F(LogFaultTest, ReadOnlyDumpFolderLosesRecordsOnlyWhereThePlatformRefusesTheFile)
{
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    ASSERT_TRUE(SetFileAttributesW(DumpDir().c_str(), FILE_ATTRIBUTE_READONLY));
    // Windows lets files be created in a read-only folder; whether this platform does is
    // found out by creating one.
    std::wstring probe = DumpDir() + L"\\probe.txt";
    bool bWritable = CHandle(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL)).Holds();
    DeleteFileW(probe.c_str());
    RunMix(clsDll, CALLS, "read-only");
    EXPECT_EQ(bWritable, LogHas(ReadLog(), 'I', "zmrIFF01 start")) << "the folder takes files: " << bWritable;
    EXPECT_TRUE(IsFolder(DumpDir()));
    ASSERT_TRUE(SetFileAttributesW(DumpDir().c_str(), FILE_ATTRIBUTE_NORMAL));
    DeleteLogs();
    ExpectRecordsAgain(clsDll, "read-only");
}

TEST_F(LogFaultTest, LogFileHeldWithoutSharingGetsNothing)
{
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    {
        CHandle hHeld(CreateFileW(TodaysLogFile().c_str(), GENERIC_READ, 0, NULL, CREATE_ALWAYS, 0, NULL));
        ASSERT_TRUE(hHeld.Holds());
        RunMix(clsDll, CALLS, "held");
    }
    EXPECT_EQ("", ReadBytes(TodaysLogFile())) << "a record was written into the held file";
    ExpectRecordsAgain(clsDll, "held");
}

TEST_F(LogFaultTest, LockedIniFileCountsAsMissing)
{
    const std::wstring ini = PolicyDir() + L"\\deruz.ini";
    {
        CHandle hHeld(CreateFileW(ini.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL));
        ASSERT_TRUE(hHeld.Holds());
        // What the profile routine reads while the file is held is what the switch follows.
        wchar_t szValue[100] = {};
        GetPrivateProfileStringW(L"Root", L"Debug", L"0", szValue, 100, ini.c_str());
        bool bDebugReadable = wcstol(szValue, NULL, 10) > 0;
        ZedDll clsDll;
        ASSERT_TRUE(clsDll.Load());
        RunMix(clsDll, CALLS, "INI held");
        // Errors are written whatever the switch says.
        std::wstring copy = m_stFiles.outDir + L"\\copy.doc";
        EXPECT_EQ(0, clsDll.pfnIFF02(m_stFiles.folder.c_str(), copy.c_str(), NULL));
        std::vector<LogLine> lines = ReadLog();
        EXPECT_EQ(bDebugReadable, LogHas(lines, 'I', "zmrIFF01 start"))
            << "the INI file read as Debug=" << Narrow(szValue);
        const std::string copyFailure = "COPYFILE FAIL : " + Narrow(m_stFiles.folder) + " -> " + Narrow(copy) + "(";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.chLevel == 'E' && line.message.rfind(copyFailure, 0) == 0;
        }));
    }
    // Free again, a new load reads Debug=1.
    DeleteLogs();
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    ExpectRecordsAgain(clsDll, "INI free");
}

}  // namespace
