// Many writers of one day's log at once, threads of one process and processes, with Debug
// on: every record is there and whole, as the records' texts and zedctl log --check count
// them; and a process that holds the file's append range for good stops no call.
#include "support/TestEnv.h"

#include "common/Handles.h"
#include "common/LogFormat.h"
#include "common/LogReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <wchar.h>

using namespace zedtest;

namespace {

const char CALL_START[] = "zmrIFF01 start";

// A run that crosses local midnight writes two daily files; a run may also see a writer kept
// from the file past the log's bound (a loaded machine), which the log says with a count record.
const int STALLED_RUNS_MAX = 3;

struct WriterCase {
    int nProcesses, nThreads, nCalls;
};

// The count that a record "WriteLog() -> N records could not be written" gives, or -1; ids
// as MessagesByThread gives them (where N is the writer's process id, it reads "<pid>").
long LostCount(const std::string& ids, const std::string& message)
{
    std::smatch m;
    static const std::regex countRecord("WriteLog\\(\\) -> ([0-9]+|<pid>) records could not be written");
    if (!std::regex_match(message, m, countRecord)) return -1;
    return m[1].str() == "<pid>" ? static_cast<long>(strtoul(ids.c_str(), NULL, 16)) : std::stol(m[1].str());
}

// Records that writers of these lines said they could not write.
long CountedLosses(const std::vector<LogLine>& lines)
{
    long cLost = 0;
    for (const auto& thread : MessagesByThread(lines)) {
        for (const std::string& message : thread.second) cLost += std::max(0L, LostCount(thread.first, message));
    }
    return cLost;
}

// The daily log file name of the day after the one that name gives ("YYYYMMDD_module.log").
std::wstring NextDayFileName(const std::wstring& path)
{
    size_t ofsName = path.rfind(L'\\') + 1;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(std::stoi(path.substr(ofsName, 4)));
    st.wMonth = static_cast<WORD>(std::stoi(path.substr(ofsName + 4, 2)));
    st.wDay = static_cast<WORD>(std::stoi(path.substr(ofsName + 6, 2)));
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return L"";
    ULARGE_INTEGER uli;
    uli.LowPart = ft.dwLowDateTime;
    uli.HighPart = ft.dwHighDateTime;
    uli.QuadPart += 24ULL * 60 * 60 * 10000000;
    ft.dwLowDateTime = uli.LowPart;
    ft.dwHighDateTime = uli.HighPart;
    if (!FileTimeToSystemTime(&ft, &st)) return L"";
    wchar_t szDate[16];
    swprintf(szDate, 16, L"%04d%02d%02d", static_cast<int>(st.wYear), static_cast<int>(st.wMonth),
             static_cast<int>(st.wDay));
    return path.substr(0, ofsName) + szDate + path.substr(ofsName + 8);
}

class LogWritersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        WriteDebugIni(L"1");
        m_file = ScratchDir(L"log_writers") + L"\\protected.doc";
        WriteBytes(m_file, "<## ZEMRA DRM FILE - VER1.00 ##>" + std::string(32, 'p'));
    }
    void TearDown() override { ResetDeRuz(); }

    // Runs nProcesses logload processes at once, each with nThreads threads of nCalls calls.
    void RunWriters(int nProcesses, int nThreads, int nCalls)
    {
        std::vector<std::thread> runners;
        std::vector<ProcessResult> results(nProcesses);
        std::wstring args = std::to_wstring(nThreads) + L" " + std::to_wstring(nCalls) + L" \"" + m_file + L"\"";
        for (int p = 0; p < nProcesses; ++p)
            runners.emplace_back([&, p] { results[p] = RunProgram(L"logload.exe", args, 300000); });
        for (std::thread& runner : runners) runner.join();
        for (const ProcessResult& r : results) ASSERT_EQ(0u, r.dwExitCode) << r.output;
    }

    // Every record of every writer of c is in the daily files, whole, in the order of each
    // thread's calls, each call's trail complete; every daily file is a clean log.
    void ExpectEveryRecordWhole(const WriterCase& c, const std::vector<std::string>& callMessages,
                                const std::string& label)
    {
        std::vector<LogLine> lines = ReadLog();  // the daily files, oldest first
        size_t cCalls = static_cast<size_t>(c.nProcesses * c.nThreads * c.nCalls);
        EXPECT_EQ(cCalls * callMessages.size(), lines.size()) << label;
        size_t cWhole = 0, cStarts = 0;
        for (const LogLine& line : lines) {
            if (line.eKind == LOGPIECE_RECORD) ++cWhole;
            if (line.message == CALL_START) ++cStarts;
        }
        EXPECT_EQ(lines.size(), cWhole) << label;
        EXPECT_EQ(cCalls, cStarts) << label;

        // Each thread's records come in the order of its calls, each call's trail complete.
        std::map<std::string, std::vector<std::string>> threads = MessagesByThread(lines);
        EXPECT_EQ(static_cast<size_t>(c.nProcesses * c.nThreads), threads.size()) << label;
        for (const auto& thread : threads) {
            const std::vector<std::string>& messages = thread.second;
            ASSERT_EQ(c.nCalls * callMessages.size(), messages.size()) << label << " " << thread.first;
            for (size_t i = 0; i < messages.size(); ++i) {
                ASSERT_EQ(callMessages[i % callMessages.size()], messages[i])
                    << label << " " << thread.first << " record " << i;
            }
        }

        // One daily file, or two when the run crossed midnight: each one clean, and their
        // records together every record read above.
        std::vector<std::wstring> files = LogFiles();
        ASSERT_LE(1u, files.size()) << label;
        ASSERT_GE(2u, files.size()) << label;
        static const std::regex dailyName("[0-9]{8}_ZEDED4ED\\.log");  // the module name the DLL gives its log
        static const std::regex cleanLog(
            ": ([0-9]+) records, 0 raw stretches \\(0 bytes\\), 0 cut records: a clean log\r\n");
        size_t cChecked = 0;
        for (const std::wstring& file : files) {
            std::string name = Narrow(file.substr(file.rfind(L'\\') + 1));
            EXPECT_TRUE(std::regex_match(name, dailyName)) << label << ": " << name;
            ProcessResult r = RunProgramSplit(L"zedctl.exe", L"log --check \"" + file + L"\"");
            EXPECT_EQ(0u, r.dwExitCode) << label << ": " << r.output << r.errors;
            std::string prefix = Narrow(file);
            std::smatch m;
            std::string rest = r.output.compare(0, prefix.size(), prefix) == 0 ? r.output.substr(prefix.size()) : "";
            if (!std::regex_match(rest, m, cleanLog)) {
                ADD_FAILURE() << label << ": " << name << " is no clean log: " << r.output;
                continue;
            }
            size_t cRecords = std::stoul(m[1].str());
            EXPECT_LT(0u, cRecords) << label << ": " << name;
            cChecked += cRecords;
        }
        EXPECT_EQ(lines.size(), cChecked) << label;
    }

    // Runs the writers of c until no writer was kept from the file past the log's bound, at
    // most STALLED_RUNS_MAX times: a run with a count record has a record that, by design,
    // was not written, and proves nothing about records written whole.
    void RunWritersUntilNoneStalled(const WriterCase& c, const std::string& label)
    {
        for (int nRun = 1;; ++nRun) {
            ResetDeRuz();
            WriteDebugIni(L"1");
            RunWriters(c.nProcesses, c.nThreads, c.nCalls);
            if (HasFatalFailure()) return;
            long cLost = CountedLosses(ReadLog());
            if (cLost == 0) return;
            ASSERT_LT(nRun, STALLED_RUNS_MAX) << label << ": in every run a writer waited past the bound for the file ("
                                              << cLost << " records counted as not written in the last)";
        }
    }

    std::wstring m_file;
};

TEST_F(LogWritersTest, EveryRecordOfEveryWriterIsWrittenWhole)
{
    // What one call writes, from a process of its own.
    RunWriters(1, 1, 1);
    std::vector<LogLine> one = ReadLog();
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(1u, MessagesByThread(one).size());
    std::vector<std::string> callMessages = MessagesByThread(one).begin()->second;

    WriterCase cases[] = {{1, 8, 300}, {8, 1, 300}};
    for (const WriterCase& c : cases) {
        std::string label = std::to_string(c.nProcesses) + " processes x " + std::to_string(c.nThreads) +
                            " threads x " + std::to_string(c.nCalls) + " calls";
        RunWritersUntilNoneStalled(c, label);
        if (HasFatalFailure()) return;
        ExpectEveryRecordWhole(c, callMessages, label);
    }
}

// Moves the records from the middle of a daily file on into the next day's file, as a run
// across midnight leaves them: each thread's trail goes on in the second file.
void SplitAtItsMiddleRecord(const std::wstring& file)
{
    std::string bytes = ReadBytes(file);
    const unsigned char* pData = reinterpret_cast<const unsigned char*>(bytes.data());
    std::vector<char> text(LOG_RECORD_TEXT_CCH);
    std::vector<size_t> starts;
    SLogPiece stPiece;
    for (size_t ofs = 0; ReadLogPiece(pData, bytes.size(), ofs, text.data(), &stPiece); ofs += stPiece.cb)
        starts.push_back(ofs);
    ASSERT_LT(2u, starts.size());
    size_t ofsCut = starts[starts.size() / 2];
    std::wstring next = NextDayFileName(file);
    ASSERT_FALSE(next.empty());
    WriteBytes(file, bytes.substr(0, ofsCut));
    WriteBytes(next, bytes.substr(ofsCut));
}

// A run across local midnight: the same records in the day's file and the next day's, the
// file cut between two records, are read as one log, in order.
TEST_F(LogWritersTest, RecordsOfARunAcrossMidnightAreReadFromBothDailyFiles)
{
    RunWriters(1, 1, 1);
    std::vector<std::string> callMessages = MessagesByThread(ReadLog()).begin()->second;
    const WriterCase c = {2, 2, 40};
    const std::string label = "across midnight";
    RunWritersUntilNoneStalled(c, label);
    if (HasFatalFailure()) return;

    std::vector<std::wstring> files = LogFiles();
    ASSERT_LE(1u, files.size());
    if (files.size() == 1) SplitAtItsMiddleRecord(files[0]);  // else the run did cross midnight
    ASSERT_EQ(2u, LogFiles().size());

    ExpectEveryRecordWhole(c, callMessages, label);
}

TEST_F(LogWritersTest, RangeHeldForSecondsLosesNoRecordWithoutCountingIt)
{
    RunWriters(1, 1, 1);
    std::vector<std::string> trail = MessagesByThread(ReadLog()).begin()->second;
    std::vector<std::wstring> files = LogFiles();
    ASSERT_EQ(1u, files.size());
    size_t cBefore = ReadLog().size();

    // A stuck writer of another kind: it took the append range and gives it back only after
    // seconds, while 8 processes write; then each of them writes a little more.
    const int PROCESSES = 8, CALLS = 12, LATER_CALLS = 2;
    const DWORD HOLD_MS = 2500;
    std::wstring later = L"zedtest_log_later_" + std::to_wstring(GetCurrentProcessId());
    CHandle hLater(CreateEventW(NULL, TRUE, FALSE, later.c_str()));
    ASSERT_TRUE(hLater.Holds());
    CHandle hStuck(CreateFileW(files[0].c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL));
    ASSERT_TRUE(hStuck.Holds());
    OVERLAPPED stRange = {};
    stRange.OffsetHigh = LOG_APPEND_RANGE_OFFSET_HIGH;
    ASSERT_TRUE(LockFileEx(hStuck.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOG_APPEND_RANGE_BYTES,
                           0, &stRange));
    std::vector<SProgramRun> runs;
    std::wstring args =
        L"1 " + std::to_wstring(CALLS) + L" \"" + m_file + L"\" " + later + L" " + std::to_wstring(LATER_CALLS);
    for (int p = 0; p < PROCESSES; ++p) runs.push_back({L"logload.exe", args});
    std::thread release([&] {
        Sleep(HOLD_MS);
        UnlockFileEx(hStuck.Get(), 0, LOG_APPEND_RANGE_BYTES, 0, &stRange);
        // Long enough for the first calls to end.
        Sleep(static_cast<DWORD>(CALLS * trail.size() * 100 + 2000));
        SetEvent(hLater.Get());
    });
    std::vector<ProcessResult> results = RunProgramsAtOnce(runs, 120000);
    release.join();
    for (const ProcessResult& r : results) ASSERT_EQ(0u, r.dwExitCode) << r.output;

    // Each writer's records in the order of its calls, each one there once, or counted by the
    // count record in front of the next record that it wrote.
    std::vector<LogLine> lines = ReadLog();
    std::map<std::string, std::vector<std::string>> threads = MessagesByThread(lines);
    ASSERT_EQ(static_cast<size_t>(PROCESSES + 1), threads.size());
    long cLostAll = 0;
    size_t cWriters = 0;
    for (const auto& thread : threads) {
        const std::vector<std::string>& messages = thread.second;
        if (messages.size() == trail.size() && messages == trail) continue;  // the first run's call
        ++cWriters;
        size_t iExpected = 0;
        for (const std::string& message : messages) {
            long cLost = LostCount(thread.first, message);
            if (cLost > 0) {
                iExpected += static_cast<size_t>(cLost);
                cLostAll += cLost;
                continue;
            }
            ASSERT_LT(iExpected, (CALLS + LATER_CALLS) * trail.size()) << thread.first;
            ASSERT_EQ(trail[iExpected % trail.size()], message) << thread.first << " record " << iExpected;
            ++iExpected;
        }
        EXPECT_EQ((CALLS + LATER_CALLS) * trail.size(), iExpected) << thread.first;
        // A count record always comes with the record that it precedes.
        EXPECT_EQ(-1, LostCount(thread.first, messages.back())) << thread.first;
    }
    EXPECT_EQ(static_cast<size_t>(PROCESSES), cWriters);
    EXPECT_GT(cLostAll, 0) << "the range was held, yet no record waited past the bound";
    for (const LogLine& line : lines) EXPECT_EQ(LOGPIECE_RECORD, line.eKind) << line.text;
    EXPECT_LT(cBefore, lines.size());

    ProcessResult r = RunProgramSplit(L"zedctl.exe", L"log --check \"" + files[0] + L"\"");
    EXPECT_EQ(0u, r.dwExitCode) << r.output << r.errors;
}

}  // namespace
