// zmrIFF05 through the built DLL, each case in a fresh host process (adeprobe), since the
// ADE refresh runs once per process: when it runs, which extensions are targets, what the
// companion library sees and logs, and the whole road with the agent stand-in.
#include "agent/AgentContract.h"
#include "support/AgentSim.h"
#include "support/FakeCompanion.h"
#include "support/RequestChannel.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

const std::string BINDING = "CIFZmrpe::CheckAndLoadDLL() -> ";
const std::string LOAD_SUCCESS = "CPolicyListEx::RefreshAdeList() -> m_clsPolicyFuncsEx.LoadADEPolicy() success";

size_t CountLog(const std::vector<LogLine>& log, char chLevel, const std::string& message)
{
    return std::count_if(log.begin(), log.end(),
                         [&](const LogLine& line) { return line.chLevel == chLevel && line.message == message; });
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
// The recorded calls with each tick replaced by "T"; the ticks lie within [dwFrom, dwTo].
std::vector<std::string> CallsWithoutTicks(const CCompanionRecording& clsCalls, DWORD dwFrom, DWORD dwTo)
{
    std::vector<std::string> calls = clsCalls.Calls();
    for (std::string& call : calls) {
        if (call.rfind("nfpproc04 ", 0) != 0) continue;
        DWORD dwTick = std::stoul(call.substr(10));
        EXPECT_LE(dwTick - dwFrom, dwTo - dwFrom) << call;
        call = "nfpproc04 T";
    }
    return calls;
}

class Iff05Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        m_dir = ScratchDir(L"iff05");
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring PathOf(const std::wstring& name) const { return m_dir + L"\\" + name; }

    // adeprobe with the steps; its stdout lines. Fails the test when it does not end well.
    std::vector<std::string> Probe(const std::wstring& steps)
    {
        ProcessResult r = RunProgram(L"adeprobe.exe", steps);
        EXPECT_EQ(0u, r.dwExitCode) << r.output;
        return Lines(r.output);
    }
    // "call SRC DST" for a source in the scratch folder and its copy in out\.
    std::wstring Call(const std::wstring& source) const
    {
        return L" call " + Quoted(source) + L" " + Quoted(PathOf(L"out.bin"));
    }

    std::wstring m_dir;
};

TEST_F(Iff05Test, RefreshRunsOnTheFirstCallEvenWhenItAnswers4104AndNeverAgain)
{
    WriteDebugIni(L"1");
    ASSERT_TRUE(InstallFakeCompanion());
    CCompanionRecording clsCalls(PathOf(L"calls.txt"));
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));

    DWORD dwBefore = GetTickCount();
    std::vector<std::string> out = Probe(Call(PathOf(L"noext")) + Call(PathOf(L"a.DOC")) + L" policy .TXT;" +
                                         Call(PathOf(L"b.TXT")) + Call(PathOf(L"a.DOC")));
    DWORD dwAfter = GetTickCount();

    // The sources do not exist: a target answers IFERR_FILE_NOT_FOUND from the request.
    EXPECT_EQ(std::vector<std::string>({"iff05 0 4104", "iff05 0 4101", "iff05 0 4105", "iff05 0 4101"}), out);
    EXPECT_EQ(std::vector<std::string>({"nfpproc04 T", "nfpproc05", "nfpproc04 T", "nfpproc05"}),
              CallsWithoutTicks(clsCalls, dwBefore, dwAfter));
    std::vector<LogLine> log = ReadLog();
    EXPECT_EQ(1u, CountLog(log, 'I', LOAD_SUCCESS));
    EXPECT_EQ(1u, CountLog(log, 'I', "g_wszTmpFileExt ::: .DOC;"));
    EXPECT_EQ(2u, CountLog(log, 'I', "hRes :: 4101")) << "written for targets only";
}

TEST_F(Iff05Test, CacheFromTodayIsTrustedOnlyAsACopyOfTheMaster)
{
    const std::vector<std::string> twoPairs = {"nfpproc04 T", "nfpproc05", "nfpproc04 T", "nfpproc05"};
    enum { CUT_SHORT, EMPTY, CORRUPTED, PLANTED, READ_ONLY_HIDDEN, NO_MASTER };
    const struct {
        const char* pszLabel;
        int nCache;
        const char* pszDoc;  // the answer for a missing x.DOC (.DOC: the master's list)
        const char* pszExe;  // and for x.EXE (.EXE: the other list)
        std::vector<std::string> calls;
    } cases[] = {
        {"cut short", CUT_SHORT, "iff05 0 4101", "iff05 0 4105", twoPairs},
        {"empty", EMPTY, "iff05 0 4101", "iff05 0 4105", twoPairs},
        // The same header and length, other bytes: replaced before the load.
        {"corrupted", CORRUPTED, "iff05 0 4101", "iff05 0 4105", twoPairs},
        {"planted plain block", PLANTED, "iff05 0 4101", "iff05 0 4105", twoPairs},
        {"read-only and hidden", READ_ONLY_HIDDEN, "iff05 0 4101", "iff05 0 4105", twoPairs},
        {"master missing", NO_MASTER, "iff05 0 4105", "iff05 0 4101", twoPairs},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        ASSERT_TRUE(InstallFakeCompanion()) << c.pszLabel;
        ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;")) << c.pszLabel;
        ASSERT_TRUE(WriteAdeStore(AdeCachePath(), L".EXE;")) << c.pszLabel;
        const std::string master = ReadBytes(AdeMasterPath());
        switch (c.nCache) {
            case CUT_SHORT:
                WriteBytes(AdeCachePath(), master.substr(0, master.size() - 5));
                break;
            case EMPTY:
                WriteBytes(AdeCachePath(), "");
                break;
            case CORRUPTED:
                WriteBytes(AdeCachePath(), CorruptedBlock(master));
                break;
            case PLANTED:
                WriteBytes(AdeCachePath(), PlantedPlainStore(master, L".EXE;"));
                break;
            case READ_ONLY_HIDDEN:
                ASSERT_TRUE(
                    SetFileAttributesW(AdeCachePath().c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
                break;
            case NO_MASTER:
                DeleteFileW(AdeMasterPath().c_str());
                break;
        }
        ASSERT_TRUE(SetLastWriteTime(AdeCachePath(), LocalDateAsUtc(0))) << c.pszLabel;
        const std::string cacheBefore = ReadBytes(AdeCachePath());
        CCompanionRecording clsCalls(PathOf(L"calls.txt"));

        DWORD dwBefore = GetTickCount();
        std::vector<std::string> out = Probe(Call(PathOf(L"x.DOC")) + Call(PathOf(L"x.EXE")));
        DWORD dwAfter = GetTickCount();
        EXPECT_EQ(std::vector<std::string>({c.pszDoc, c.pszExe}), out) << c.pszLabel;
        EXPECT_EQ(c.calls, CallsWithoutTicks(clsCalls, dwBefore, dwAfter)) << c.pszLabel;
        EXPECT_EQ(c.nCache != NO_MASTER ? master : cacheBefore, ReadBytes(AdeCachePath()))
            << c.pszLabel << (c.nCache != NO_MASTER ? ": replaced by the master" : ": loaded as it is");
        SetFileAttributesW(AdeCachePath().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(Iff05Test, TargetsAreFoundByAPlainSearchOfTheUpperCasedExtension)
{
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L" .doc ; .XLS;.PDF;report;"));  // the list: .doc;.XLS;.PDF;
    WriteBytes(PathOf(L"notes.txt"), "not a target");
    WriteBytes(PathOf(L"sheet.xls"), "a target");
    const struct {
        const wchar_t* pszSource;  // in the scratch folder unless it is a whole path
        const char* pszExpected;
    } cases[] = {
        {L"x.doc", "iff05 0 4105"},  // the lower-case entry never matches
        {L"x.DOC", "iff05 0 4105"},
        {L"x.xls", "iff05 0 4101"},
        {L"x.Pdf", "iff05 0 4101"},
        {L"x.XL", "iff05 0 4101"},  // the start of a listed extension
        {L"x.X", "iff05 0 4101"},
        {L"x.LS", "iff05 0 4105"},  // the dot belongs to the search
        // Windows drops the trailing dot: "x." names the file x, which has no extension.
        {L"x.report", "iff05 0 4105"},
        {L"x.", "iff05 0 4104"},
        {L"x.txt", "iff05 0 4105"},
        {L"folder.XLS\\noext", "iff05 0 4104"},
        {L"notes.txt", "iff05 0 4105"},
        {L"sheet.xls", "iff05 0 4098"},  // a target; no agent here
        {L".xls", "iff05 0 4104"},
        {L"\\.xls", "iff05 0 4104"},
        {L"C:\\.xls", "iff05 0 4104"},
        {L"<null>", "iff05 0 4104"},
        {L"", "iff05 0 4104"},
    };
    std::wstring steps;
    for (const auto& c : cases) {
        std::wstring source = c.pszSource;
        if (source != L"<null>" && source != L"" && source[0] != L'.' && source[0] != L'\\' && source[1] != L':')
            source = PathOf(source);
        steps += Call(source);
    }
    std::vector<std::string> out = Probe(steps);
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), out.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(cases[i].pszExpected, out[i]) << Narrow(cases[i].pszSource);
    EXPECT_FALSE(Exists(PathOf(L"out.bin"))) << "nothing was copied";
}

TEST_F(Iff05Test, SourceNamesThatWindowsResolvesToAFileGetThatFilesAnswer)
{
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".XLS;"));
    WriteBytes(PathOf(L"sheet.xls"), "a target");
    WriteBytes(PathOf(L"notes.txt"), "not a target");
    const struct {
        const wchar_t* pszName;
        bool bTarget;
    } files[] = {
        {L"sheet.xls", true},  // a target; no agent here, so 4098
        {L"notes.txt", false},
        {L"gone.xls", true},  // a missing target: 4101
        {L"gone.txt", false},
    };
    const wchar_t* const suffixes[] = {L" ",   L"  ",      L".",           L"..",       L". .",
                                       L" . ", L"::$DATA", L":stream.txt", L". ::$DATA"};
    std::wstring steps;
    std::vector<std::string> expected, labels;
    for (const auto& f : files) {
        for (const wchar_t* pszSuffix : suffixes) {
            const std::wstring source = PathOf(f.pszName) + pszSuffix;
            steps += Call(source);
            labels.push_back(Narrow(source));
            if (!f.bTarget) {
                expected.push_back("iff05 0 4105");
                continue;
            }
            // A target goes on to the request, whose source test asks the file system, as
            // the plain name's does: the answer of that name where the system finds the file.
            bool bFound = GetFileAttributesW(source.c_str()) != INVALID_FILE_ATTRIBUTES;
            expected.push_back(bFound ? "iff05 0 4098" : "iff05 0 4101");
        }
    }
    std::vector<std::string> out = Probe(steps);
    ASSERT_EQ(expected.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(expected[i], out[i]) << labels[i];
    EXPECT_EQ("iff05 0 4098", out[0]) << "the system finds the file without its trailing blank";
    EXPECT_FALSE(Exists(PathOf(L"out.bin"))) << "nothing was copied";
}

TEST_F(Iff05Test, ShortNameOfAnExistingFileAnswersAsItsLongName)
{
    // ".DOCX" is listed nowhere, though its short form ".DOC" is; ".XLSX" is listed.
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;.XLSX;"));
    const struct {
        const wchar_t* pszName;
        const char* pszExpected;
    } cases[] = {
        {L"paper.docx", "iff05 0 4105"}, {L"book.xlsx", "iff05 0 4098"},  // a target; no agent here
    };
    std::wstring steps;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const std::wstring path = PathOf(c.pszName);
        WriteBytes(path, "content");
        wchar_t szShort[MAX_PATH] = {};
        DWORD cchShort = GetShortPathNameW(path.c_str(), szShort, MAX_PATH);
        ASSERT_TRUE(cchShort > 0 && cchShort < MAX_PATH) << Narrow(path);
        const std::wstring shortPath = szShort;
        const std::wstring shortName = shortPath.substr(shortPath.rfind(L'\\') + 1);
        if (_wcsicmp(shortName.c_str(), c.pszName) == 0) {
            GTEST_SKIP() << "the file system gave " << Narrow(path) << " no short name of its own";
        }
        ASSERT_NE(std::wstring::npos, shortName.find(L'~')) << Narrow(shortPath);
        steps += Call(path) + Call(shortPath) + Call(shortPath + L" ");
        expected.insert(expected.end(), 3, c.pszExpected);
    }
    EXPECT_EQ(expected, Probe(steps));
}

TEST_F(Iff05Test, LongSourcePathsKeepTheirExtension)
{
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;"));
    std::wstring steps;
    std::vector<std::string> expected;
    for (size_t cch : {260u, 300u, 600u}) {
        // Missing sources: a target is requested and answered 4101, never 4104.
        steps += Call(RepeatedPath(m_dir, cch, L".doc"));
        expected.push_back("iff05 0 4101");
        steps += Call(RepeatedPath(m_dir, cch, L".txt"));
        expected.push_back("iff05 0 4105");
    }
    // A folder part of 256 characters, separator included, which the split cannot hold.
    std::wstring folder = m_dir.substr(0, 2) + std::wstring(255, L'd') + L"\\";
    steps += Call(folder + L"a.doc") + Call(folder + L"noext");
    expected.push_back("iff05 0 4101");
    expected.push_back("iff05 0 4104");
    EXPECT_EQ(expected, Probe(steps));
}

TEST_F(Iff05Test, UpperCasingIsOneMappingWhateverTheDebugSwitchAndTheHostsLocale)
{
    // The sources do not exist: a target answers 4101 from its request, any other 4105.
    const struct {
        const wchar_t* pszName;
        bool bTarget;
    } extensions[] = {
        {L"x.zip", true},           {L"x.Zip", true},  {L"x.doc", true},
        {L"x.\u00E9t\u00E9", true},  // an accented small letter has a capital: .\u00C9T\u00C9
        {L"x.\u00C9t\u00E9", true}, {L"x.txt", false}, {L"x.zi", true},  // the start of .ZIP
    };
    std::wstring steps;
    std::vector<std::string> expected;
    for (const auto& e : extensions) {
        steps += Call(PathOf(e.pszName));
        expected.push_back(e.bTarget ? "iff05 0 4101" : "iff05 0 4105");
    }
    // A host may run in a locale of its own, and a user may have one: on Windows a Turkish
    // one upper-cases "i" to a dotted capital, so ".zip" would miss ".ZIP;" if the C runtime
    // decided. Wine takes the user locale from LC_ALL when the first program of a run
    // starts, and its programs hand it on, so the test is also registered to run under a
    // Turkish one: ZED_USER_LOCALE then names the locale the host must have.
    const char* pszUserLocale = getenv("ZED_USER_LOCALE");
    const struct {
        const wchar_t* pszDebug;
        const wchar_t* pszHostLocale;  // null: the host sets none
    } cases[] = {
        {L"0", NULL},
        {L"1", NULL},
        {L"0", L"Turkish"},
        {L"1", L"Turkish"},
    };
    for (const auto& c : cases) {
        const std::string label = "Debug=" + Narrow(c.pszDebug) + (c.pszHostLocale ? ", Turkish host" : "");
        ResetDeRuz();
        WriteDebugIni(c.pszDebug);
        ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".ZIP;.DOC;.\u00C9T\u00C9;")) << label;
        std::wstring setup = c.pszHostLocale != NULL ? L"setcrt " + std::wstring(c.pszHostLocale) : L"crtlocale";
        // The C runtime's locale of the host before and after the calls: the library never sets it.
        std::vector<std::string> out = Probe(L"userlocale " + setup + steps + L" crtlocale");
        ASSERT_EQ(expected.size() + 3, out.size()) << label;
        if (pszUserLocale != NULL) {
            EXPECT_EQ(std::string("user ") + pszUserLocale, out[0]) << label;
        }
        if (c.pszHostLocale != NULL) {
            EXPECT_EQ(0u, out[1].find("crt Turkish")) << label << ": " << out[1];
        }
        EXPECT_EQ(out[1], out.back()) << label;
        EXPECT_EQ(expected, std::vector<std::string>(out.begin() + 2, out.end() - 1)) << label;
    }
}

TEST_F(Iff05Test, EmptyListAnswers4105ForEveryExtension)
{
    const struct {
        const char* pszLabel;
        const wchar_t* pszPolicy;  // null: no store at all
    } cases[] = {
        {"no extension in the policy", L"report;other"},
        {"no store", NULL},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        if (c.pszPolicy != NULL) {
            ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), c.pszPolicy)) << c.pszLabel;
        }
        // The "\\?\" form keeps a trailing dot: the extension that is the dot alone.
        EXPECT_EQ(std::vector<std::string>({"iff05 0 4105", "iff05 0 4105", "iff05 0 4104"}),
                  Probe(Call(PathOf(L"x.DOC")) + Call(L"\\\\?\\" + PathOf(L"x.")) + Call(PathOf(L"noext"))))
            << c.pszLabel;
    }
}

TEST_F(Iff05Test, CompanionLibrarySeesTwoAccessesAndIsLoadedOnce)
{
    SetLastError(0);
    ASSERT_EQ(nullptr, LoadLibraryW(CompanionPath().c_str()));
    const std::string loadFailure =
        BINDING + "LoadLibrary(" + Narrow(CompanionPath()) + ") fails! GetLastError=" + std::to_string(GetLastError());
    SetLastError(0);
    GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "nfpproc04");
    const std::string lookupFailure = ") fails! GetLastError=" + std::to_string(GetLastError());
    const std::vector<std::string> pairs = {"nfpproc04 T", "nfpproc05", "nfpproc04 T", "nfpproc05"};
    const struct {
        const wchar_t* pszBuild;  // null: none installed
        std::vector<std::string> calls;
        size_t cStarts;
        std::string missing;  // the name in the one lookup failure, if any
    } cases[] = {
        {NULL, {}, 4, ""},
        {FAKE_ZMRPE_DLL, pairs, 1, ""},
        {FAKE_ZMRPE_NO04_DLL, {"nfpproc05", "nfpproc05"}, 1, "nfpproc04"},
        {FAKE_ZMRPE_NO06_DLL, pairs, 1, "nfeproc06"},
    };
    for (const auto& c : cases) {
        const std::string label = c.pszBuild != NULL ? Narrow(c.pszBuild) : "no companion library";
        ResetDeRuz();
        WriteDebugIni(L"1");
        ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;")) << label;
        if (c.pszBuild != NULL) {
            ASSERT_TRUE(InstallFakeCompanion(c.pszBuild)) << label;
        }
        CCompanionRecording clsCalls(PathOf(L"calls.txt"));

        DWORD dwBefore = GetTickCount();
        std::vector<std::string> out = Probe(Call(PathOf(L"x.DOC")) + L" companion unload companion");
        DWORD dwAfter = GetTickCount();
        ASSERT_EQ(3u, out.size()) << label;
        EXPECT_EQ("iff05 0 4101", out[0]) << label << ": the list is built in every case";
        EXPECT_EQ("zmrpe 0", out[2]) << label << ": unloaded with the DLL";
        EXPECT_EQ(c.calls, CallsWithoutTicks(clsCalls, dwBefore, dwAfter)) << label;

        std::vector<LogLine> log = ReadLog();
        EXPECT_EQ(c.cStarts, CountLog(log, 'I', BINDING + "START")) << label;
        size_t cLookupFailures = std::count_if(log.begin(), log.end(), [](const LogLine& line) {
            return line.message.find("GetProcAddress(") != std::string::npos;
        });
        EXPECT_EQ(c.missing.empty() ? 0u : 1u, cLookupFailures) << label;
        if (!c.missing.empty()) {
            EXPECT_EQ(1u, CountLog(log, 'E', BINDING + "GetProcAddress(" + c.missing + lookupFailure)) << label;
        }
        if (c.pszBuild == NULL) {
            EXPECT_EQ(4u, CountLog(log, 'E', loadFailure)) << label;
            EXPECT_EQ("zmrpe 0", out[1]) << label;
            continue;
        }
        // The module handle in upper-case hexadecimal, without leading zeros.
        std::ostringstream hex;
        hex << std::hex << std::uppercase << std::stoull(out[1].substr(6));
        EXPECT_NE("zmrpe 0", out[1]) << label;
        EXPECT_EQ(1u, CountLog(log, 'I',
                               BINDING + "END. LoadLibrary(" + Narrow(CompanionPath()) +
                                   ") success. Instance of DLL=x" + hex.str() + "h"))
            << label;
    }
}

// Removes a file when it ends.
class CRemovedFile {
public:
    explicit CRemovedFile(const std::wstring& path) : m_path(path) {}
    ~CRemovedFile() { DeleteFileW(m_path.c_str()); }
    CRemovedFile(const CRemovedFile&) = delete;
    CRemovedFile& operator=(const CRemovedFile&) = delete;

private:
    std::wstring m_path;
};

// The lines of a recording after the first line equal to mark.
std::vector<std::string> LinesAfter(const std::vector<std::string>& lines, const std::string& mark)
{
    auto it = std::find(lines.begin(), lines.end(), mark);
    EXPECT_NE(lines.end(), it) << "no line " << mark;
    return it == lines.end() ? std::vector<std::string>() : std::vector<std::string>(it + 1, lines.end());
}

std::vector<std::string> Without(std::vector<std::string> lines, const std::string& line)
{
    lines.erase(std::remove(lines.begin(), lines.end(), line), lines.end());
    return lines;
}

TEST_F(Iff05Test, CompanionFindsTheLibrariesItImportsBesideItAndNeverInTheHostsFolder)
{
    const std::wstring besideCompanion = DeRuzDir() + L"\\" + FAKE_ZMRPE_DEPENDENCY_DLL;
    const std::wstring inHostFolder = BinDir() + L"\\" + FAKE_ZMRPE_DEPENDENCY_DLL;
    const std::wstring build = BinDir() + L"\\" + FAKE_ZMRPE_DEPENDENCY_BUILD;
    const struct {
        const char* pszLabel;
        bool bBesideCompanion;
        bool bInHostFolder;  // planted where the host program lies
        bool bLoaded;
    } cases[] = {
        {"beside the companion", true, false, true},
        {"beside the companion and planted in the host's folder", true, true, true},
        {"planted in the host's folder only", false, true, false},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;")) << c.pszLabel;
        ASSERT_TRUE(InstallFakeCompanion(FAKE_ZMRPE_DEP_DLL)) << c.pszLabel;
        if (c.bBesideCompanion) {
            ASSERT_TRUE(CopyFileW(build.c_str(), besideCompanion.c_str(), FALSE)) << c.pszLabel;
        }
        CRemovedFile clsPlanted(inHostFolder);
        if (c.bInHostFolder) {
            ASSERT_TRUE(CopyFileW(build.c_str(), inHostFolder.c_str(), FALSE)) << c.pszLabel;
        }
        CCompanionRecording clsEvents(PathOf(L"events.txt"), FAKE_ZMRPE_EVENTS_VARIABLE);

        std::vector<std::string> out = Probe(Call(PathOf(L"x.DOC")) + L" companion");
        ASSERT_EQ(2u, out.size()) << c.pszLabel;
        EXPECT_EQ("iff05 0 4101", out[0]) << c.pszLabel;
        EXPECT_EQ(c.bLoaded, out[1] != "zmrpe 0") << c.pszLabel;
        std::vector<std::string> events = clsEvents.Calls();
        if (c.bLoaded) {
            ASSERT_LE(2u, events.size()) << c.pszLabel;
            EXPECT_EQ("attach", events[0]) << c.pszLabel;
            EXPECT_EQ("dependency " + Narrow(besideCompanion), events[1]) << c.pszLabel;
        } else {
            EXPECT_EQ(std::vector<std::string>(), events) << c.pszLabel;
        }
    }
}

TEST_F(Iff05Test, CompanionIsUnloadedWithTheDllAndLeftToTheSystemAtProcessEnd)
{
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".DOC;.XLS;"));
    ASSERT_TRUE(InstallFakeCompanion(FAKE_ZMRPE_DEP_DLL));
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + FAKE_ZMRPE_DEPENDENCY_BUILD).c_str(),
                          (DeRuzDir() + L"\\" + FAKE_ZMRPE_DEPENDENCY_DLL).c_str(), FALSE));
    const struct {
        const char* pszLabel;
        const wchar_t* pszEnd;              // steps after the call and "mark end"
        std::vector<std::string> afterEnd;  // what the DLL and the companion did after the mark, HeapFree left out
        bool bHeapFreed;
    } cases[] = {
        // The process ends with the DLL and the companion loaded: no FreeLibrary, no heap
        // frees, and the companion sees the process end.
        {"process end", L" exit", {"detach process-end"}, false},
        // FreeLibrary of the DLL: the companion goes with it, and so do the blocks.
        {"FreeLibrary", L" unload companion", {"FreeLibrary " + Narrow(AGENT_COMPANION_DLL), "detach unload"}, true},
    };
    for (const auto& c : cases) {
        CCompanionRecording clsEvents(PathOf(L"events.txt"), FAKE_ZMRPE_EVENTS_VARIABLE);
        std::vector<std::string> out = Probe(L"hooks" + Call(PathOf(L"x.DOC")) + L" companion mark end" + c.pszEnd);
        ASSERT_LE(2u, out.size()) << c.pszLabel;
        EXPECT_EQ("iff05 0 4101", out[0]) << c.pszLabel;
        EXPECT_NE("zmrpe 0", out[1]) << c.pszLabel;
        std::vector<std::string> afterEnd = LinesAfter(clsEvents.Calls(), "end");
        EXPECT_EQ(c.afterEnd, Without(afterEnd, "HeapFree")) << c.pszLabel;
        EXPECT_EQ(c.bHeapFreed, afterEnd.size() > c.afterEnd.size()) << c.pszLabel;
        if (c.bHeapFreed) {
            EXPECT_EQ("zmrpe 0", out.back()) << c.pszLabel << ": unloaded with the DLL";
        }
    }
}

TEST_F(Iff05Test, ListedExtensionIsEncryptedThroughTheAgentAndAnUnlistedOneIsNotCopied)
{
    InstallAgentFiles();
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--policy \".DOC;.XLS;.PDF;\" --serve")) << clsAgent.Output();
    const std::string bytes = "Attachment body, long enough for the header check to read 43 bytes.\r\n";
    WriteBytes(PathOf(L"report.doc"), bytes);
    WriteBytes(PathOf(L"notes.txt"), bytes);
    CreateDirectoryW(PathOf(L"out").c_str(), NULL);
    const std::wstring copy = PathOf(L"out\\report.doc"), unlisted = PathOf(L"out\\notes.txt");

    EXPECT_EQ(std::vector<std::string>({"iff05 1 0", "iff05 0 4105"}),
              Probe(L"call " + Quoted(PathOf(L"report.doc")) + L" " + Quoted(copy) + L" call " +
                    Quoted(PathOf(L"notes.txt")) + L" " + Quoted(unlisted)));
    EXPECT_EQ(StandInEncrypted(bytes), ReadBytes(copy));
    EXPECT_FALSE(Exists(unlisted));
    ZedDll dll;
    ASSERT_TRUE(dll.Load());
    EXPECT_EQ(1, dll.pfnIFF01(copy.c_str())) << "the copy is recognised as protected";

    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<TakenRequest> requests = TakenRequests(clsAgent.Output());
    ASSERT_EQ(1u, requests.size()) << clsAgent.Output();
    EXPECT_EQ(Narrow(copy), requests[0].target);
}

}  // namespace
