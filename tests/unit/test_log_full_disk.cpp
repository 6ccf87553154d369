// The log on a disk that fills while records are written: a write that comes back short is
// cut off again, so the file stays a sequence of whole records, and the first record written
// once there is room again is preceded by one that says how many could not be written.
#include "support/ImportHook.h"
#include "support/TestEnv.h"

#include "common/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

CImportHook* g_pWriteHook = NULL;
DWORD g_cbRoom = 0;  // what the disk still takes
bool g_bShortFails = false;

// A disk with room for g_cbRoom more bytes: a write that needs more writes what fits, and
// either fails as Windows does on a full disk, or reports success with the short count, as
// Wine was seen to do on a full tmpfs (the next write then fails with ERROR_DISK_FULL).
BOOL WINAPI WriteOnFillingDisk(HANDLE hFile, LPCVOID pBuffer, DWORD cb, LPDWORD pcbWritten, LPOVERLAPPED pOverlapped)
{
    typedef BOOL(WINAPI * PFN_WRITE)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    PFN_WRITE pfnWrite = g_pWriteHook->Original<PFN_WRITE>();
    if (cb <= g_cbRoom) {
        g_cbRoom -= cb;
        return pfnWrite(hFile, pBuffer, cb, pcbWritten, pOverlapped);
    }
    DWORD cbDone = 0;
    if (g_cbRoom > 0) pfnWrite(hFile, pBuffer, g_cbRoom, &cbDone, pOverlapped);
    g_cbRoom = 0;
    if (pcbWritten != NULL) *pcbWritten = cbDone;
    if (cbDone != 0 && !g_bShortFails) return TRUE;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

const DWORD ROOM_ENOUGH = 1u << 30;

std::string CountMessage(size_t cRecords)
{
    return "WriteLog() -> " + std::to_string(cRecords) + " records could not be written";
}

TEST(LogFullDisk, ShortWritesLeaveWholeRecordsAndTheNextRecordCountsTheLostOnes)
{
    const int RECORDS = 6;
    // The room of the disk in three phases: while the first records are written, for the
    // next one, and for the last one. Bytes of a record: its stored length, about 50.
    struct Case {
        const char* pszLabel;
        DWORD cbFirst, cbSecond;
    } cases[] = {
        {"no room at all", 0, ROOM_ENOUGH},
        {"room for a few bytes", 7, ROOM_ENOUGH},
        {"room for two records and a half", 130, ROOM_ENOUGH},
        {"room for every record", ROOM_ENOUGH, ROOM_ENOUGH},
        {"still full for the next record", 90, 20},
        {"room again for the count record only", 60, 75},
    };
    for (int iCase = 0; iCase < 2 * static_cast<int>(sizeof(cases) / sizeof(cases[0])); ++iCase) {
        const Case& c = cases[iCase / 2];
        g_bShortFails = iCase % 2 == 1;
        std::string label =
            std::string(c.pszLabel) + (g_bShortFails ? ", short write fails" : ", short write succeeds");
        ResetDeRuz();
        std::vector<std::string> sent;
        {
            CImportHook clsHook("WriteFile", reinterpret_cast<void*>(WriteOnFillingDisk));
            ASSERT_TRUE(clsHook.Installed());
            g_pWriteHook = &clsHook;
            g_cbRoom = c.cbFirst;
            for (int i = 0; i < RECORDS; ++i) {
                sent.push_back("full disk record " + std::to_string(i));
                WriteLog(LOG_ERROR, L"full disk record %d", i);
            }
            g_cbRoom = c.cbSecond;
            sent.push_back("the next record");
            WriteLog(LOG_ERROR, L"the next record");
            g_cbRoom = ROOM_ENOUGH;
            sent.push_back("the last record");
            WriteLog(LOG_ALERT, L"the last record");
            g_pWriteHook = NULL;
        }

        std::vector<LogLine> lines = ReadLog();
        ASSERT_FALSE(lines.empty()) << label;
        // What the disk must hold: each write is the record, behind the count record when
        // records were lost before it, and it is there in full or not at all.
        const size_t cchPrefix = lines.back().text.size() - lines.back().message.size();
        DWORD cbRoom = c.cbFirst;
        size_t cLost = 0;
        std::vector<std::string> expected;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (i == RECORDS) cbRoom = c.cbSecond;
            if (i == RECORDS + 1) cbRoom = ROOM_ENOUGH;
            size_t cbWrite = cchPrefix + sent[i].size() + 3;
            if (cLost != 0) cbWrite += cchPrefix + CountMessage(cLost).size() + 3;
            if (cbWrite > cbRoom) {
                cbRoom = 0;
                ++cLost;
                continue;
            }
            cbRoom -= static_cast<DWORD>(cbWrite);
            if (cLost != 0) expected.push_back(CountMessage(cLost));
            expected.push_back(sent[i]);
            cLost = 0;
        }
        std::vector<std::string> written;
        for (const LogLine& line : lines) written.push_back(line.message);
        EXPECT_EQ(expected, written) << label;
        for (const LogLine& line : lines) EXPECT_EQ(LOGPIECE_RECORD, line.eKind) << label << ": " << line.text;

        std::vector<std::wstring> files = LogFiles();
        ASSERT_EQ(1u, files.size()) << label;
        ProcessResult r = RunProgramSplit(L"zedctl.exe", L"log --check \"" + files[0] + L"\"");
        EXPECT_EQ(0u, r.dwExitCode) << label << ": " << r.output << r.errors;
        EXPECT_NE(std::string::npos, r.output.find(": a clean log")) << label << ": " << r.output;
    }
    ResetDeRuz();
}

}  // namespace
