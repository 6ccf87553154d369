// Hostile paths through every export of the built DLL, seeded and repeatable (the seed is
// printed; ZED_HOSTILE_SEED=N repeats a run). Every path lies on read-only pages that end
// right behind its terminator, before a page that may not be touched, and the status
// variable ends its page the same way: a read past a text, a write into it or past the
// status faults, and the fault is reported with its seed, round, export and path.
//
// Nothing may be written outside the test's scratch folder. Without the agent's program
// files zmrIFF02 and zmrIFF05 answer before anything is copied, so there any path may be
// a destination. With the agent, destinations are one odd name in an output folder, which
// the system cannot turn into a device or a way out of the folder, and sources name no
// device (a copy reads its source); the tree around is compared before and after.
#include "HostilePaths.h"
#include "ResourceUsage.h"
#include "StressMix.h"

#include "agent/AgentContract.h"
#include "common/PathSplit.h"
#include "policy/PolicyLock.h"
#include "support/AgentSim.h"
#include "support/DrmHeaders.h"
#include "support/FakeCompanion.h"
#include "support/RequestChannel.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include "common/Handles.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace zedtest;
using namespace zedstress;

namespace {

const unsigned DEFAULT_SEED = 20241222;
const int ROUNDS = 10000;            // each round's path goes through all five exports
const int ROUNDS_WITH_DEBUG = 1500;  // each record costs a file open, write and close
const int ROUNDS_WITH_AGENT = 2000;  // each one a copy, most of them answered by the agent
const DWORD UNTOUCHED = 0xDEADBEEF;
const DWORD COPY_DECIDES = 0xFFFFFFFF;  // the answer depends on whether the copy works

unsigned HostileSeed()
{
    wchar_t szSeed[32];
    DWORD cch = GetEnvironmentVariableW(L"ZED_HOSTILE_SEED", szSeed, 32);
    unsigned nSeed = cch > 0 && cch < 32 ? static_cast<unsigned>(wcstoul(szSeed, NULL, 10)) : DEFAULT_SEED;
    printf("hostile paths seed %u (ZED_HOSTILE_SEED=%u repeats the run)\n", nSeed, nSeed);
    return nSeed;
}

// What a fault inside a call leaves on stderr before the process ends.
struct SCurrentCall {
    unsigned nSeed = 0;
    int nRound = -1;
    const char* pszExport = "";
    std::string path;
    size_t cchPath = 0;
} g_stCurrent;

LONG WINAPI ReportFault(EXCEPTION_POINTERS* pInfo)
{
    const EXCEPTION_RECORD* pRecord = pInfo->ExceptionRecord;
    HMODULE hModule = NULL;
    wchar_t szModule[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(pRecord->ExceptionAddress), &hModule))
        GetModuleFileNameW(hModule, szModule, MAX_PATH);
    fprintf(stderr,
            "exception %08lX at %p in %ls (touching %p) in %s, seed %u round %d, path of %u characters \"%s\"\n",
            pRecord->ExceptionCode, pRecord->ExceptionAddress, szModule,
            pRecord->NumberParameters >= 2 ? reinterpret_cast<void*>(pRecord->ExceptionInformation[1]) : NULL,
            g_stCurrent.pszExport, g_stCurrent.nSeed, g_stCurrent.nRound, static_cast<unsigned>(g_stCurrent.cchPath),
            g_stCurrent.path.c_str());
    fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The recognition as it is documented, made another way: the path opened as the library
// opens it, through "\\?\" too when the ordinary open fails for 260 to 515 characters,
// and the first 43 bytes read (not mapped) from a disk file.
int ReferenceIFF01(const wchar_t* pszPath)
{
    if (pszPath == NULL || pszPath[0] == L'\0' || GetFileAttributesW(pszPath) == INVALID_FILE_ATTRIBUTES) return 0;
    const wchar_t* pDot = wcsrchr(pszPath, L'.');
    if (pDot != NULL && _wcsicmp(pDot, L".PST") == 0) return 0;
    const DWORD dwFlags = 0xA6;
    CHandle hFile(
        CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, dwFlags, NULL));
    size_t cch = wcslen(pszPath);
    if (!hFile.Holds() && cch >= 260 && cch <= 515 && wcsncmp(pszPath, L"\\\\?\\", 4) != 0) {
        hFile.Reset(CreateFileW((L"\\\\?\\" + std::wstring(pszPath)).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, dwFlags, NULL));
    }
    LARGE_INTEGER liSize;
    if (!hFile.Holds() || GetFileType(hFile.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(hFile.Get(), &liSize) ||
        liSize.QuadPart < 43)
        return 0;
    char baHeader[43];
    DWORD cbRead = 0;
    if (!ReadFile(hFile.Get(), baHeader, sizeof(baHeader), &cbRead, NULL) || cbRead != sizeof(baHeader)) return 0;
    for (const DrmHeader& header : KnownDrmHeaders()) {
        if (memcmp(baHeader, header.bytes.data(), header.bytes.size()) == 0) return 1;
    }
    return 0;
}

// zmrIFF02's and zmrIFF05's checks before the copy, as documented: the paths given, the
// source, the agent's files, then the full paths (the destination's at most 518 characters
// and no device, the source's at most 1039). With the agent, the destinations are names in
// an output folder, so neither the source's own file nor a device that opens as a file
// comes up.
DWORD ExpectedBeforeCopy(const wchar_t* pszSource, const wchar_t* pszDestination, bool bAgentFiles)
{
    if (pszSource == NULL || pszSource[0] == L'\0' || pszDestination == NULL || pszDestination[0] == L'\0' ||
        lstrcmpiW(pszSource, pszDestination) == 0)
        return IFERR_INVALID_PARAM;
    if (GetFileAttributesW(pszSource) == INVALID_FILE_ATTRIBUTES) return IFERR_FILE_NOT_FOUND;
    if (!bAgentFiles) return IFERR_AGENT_MISSING;
    // A "\\?\" form is a full path as it stands; full holds the destination's afterwards.
    std::vector<wchar_t> full(HOSTILE_PATH_MAX_CCH + 1);
    auto fullLength = [&](const wchar_t* pszPath) -> size_t {
        full[0] = L'\0';
        if (wcsncmp(pszPath, L"\\\\?\\", 4) == 0) return wcslen(pszPath);
        return GetFullPathNameW(pszPath, static_cast<DWORD>(full.size()), full.data(), NULL);
    };
    size_t cchSource = fullLength(pszSource), cchDestination = fullLength(pszDestination);
    if (cchSource == 0 || cchSource >= 1040 || cchDestination == 0 || cchDestination > ENC_TARGET_PATH_MAX_CHARS ||
        wcsncmp(full.data(), L"\\\\.\\", 4) == 0)
        return IFERR_INVALID_PARAM;
    return COPY_DECIDES;
}

std::wstring MarkerEventName(const wchar_t* pszPath)
{
    wchar_t szName[FILE_NAME_WITH_EXT_CCH] = {};
    GetFileNameWithExt(szName, pszPath);
    return L"FIE@" + std::to_wstring(GetCurrentProcessId()) + L"_" + szName;
}

// The names in a folder, and in its subfolders when asked, in order.
std::vector<std::wstring> Listing(const std::wstring& dir, bool bRecursive)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(dir + L"\\" + name);
        if (bRecursive && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::vector<std::wstring> inner = Listing(dir + L"\\" + name, true);
            names.insert(names.end(), inner.begin(), inner.end());
        }
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::wstring> WithoutLogs(std::vector<std::wstring> names)
{
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::wstring& name) { return name.rfind(DumpDir() + L"\\", 0) == 0; }),
                names.end());
    return names;
}

std::string Show(const wchar_t* psz)
{
    return psz == NULL ? "null" : "\"" + Escaped(psz) + "\"";
}

class HostilePathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nSeed = HostileSeed();
        g_stCurrent.nSeed = m_nSeed;
        m_pfnOldFilter = SetUnhandledExceptionFilter(ReportFault);
        ResetDeRuz();
        // The policy lock exists and is free, and the companion library loads: a refresh
        // then logs nothing at all.
        wchar_t szLock[OBJECT_NAME_CCH];
        ASSERT_TRUE(GetPolicyLockName(szLock));
        m_hPolicyLock.Reset(CreateMutexW(NULL, FALSE, szLock));
        ASSERT_TRUE(InstallFakeCompanion());
        m_dir = ScratchDir(L"hostile_paths");
        m_stFiles = PrepareMixFiles(m_dir);
        m_realFiles = m_stFiles.headers;
        m_realFiles.insert(m_realFiles.end(), m_stFiles.plains.begin(), m_stFiles.plains.end());
        m_realFiles.insert(m_realFiles.end(), {m_stFiles.folder, m_stFiles.source, m_stFiles.missing, m_dir});
    }
    void TearDown() override
    {
        SetUnhandledExceptionFilter(m_pfnOldFilter);
        ResetDeRuz();
    }

    void Fail(int nRound, const std::string& text)
    {
        if (++m_nFailures <= 20) ADD_FAILURE() << "seed " << m_nSeed << " round " << nRound << ": " << text;
    }
    void Entering(int nRound, const char* pszExport, const wchar_t* pszPath)
    {
        g_stCurrent.nRound = nRound;
        g_stCurrent.pszExport = pszExport;
        g_stCurrent.path = pszPath != NULL ? Escaped(pszPath) : "(null)";
        g_stCurrent.cchPath = pszPath != NULL ? wcslen(pszPath) : 0;
    }
    std::string Answer(int nResult, DWORD dwStatus) const
    {
        std::ostringstream out;
        out << "result " << nResult << " status " << dwStatus;
        if (!m_clsStatus.FrontIntact()) out << ", and the bytes in front of the status were changed";
        return out.str();
    }

    // The DLL's exports, loaded now: the log reads its switch, the refresh runs anew.
    void LoadTheDll(ZedDll* pDll)
    {
        ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), MIX_POLICY_TEXT));
        ASSERT_TRUE(pDll->Load());
        m_stExports = ExportsOf(*pDll);
        ASSERT_EQ("", ClearMarker(m_stExports));
        m_bMarkerOpen = false;
    }

    // One round: a path, and another, through all five exports, each answer checked. The
    // marker slot is followed as this one thread sees it: zmrIFF03 closes the old marker first.
    void AnyPathRound(int nRound, CHostilePaths* pPaths);

    unsigned m_nSeed = 0;
    int m_nFailures = 0;
    LPTOP_LEVEL_EXCEPTION_FILTER m_pfnOldFilter = NULL;
    CHandle m_hPolicyLock;
    std::wstring m_dir;
    SMixFiles m_stFiles;
    std::vector<std::wstring> m_realFiles;
    CGuardedText m_clsFirst, m_clsSecond;
    CGuardedStatus m_clsStatus;
    SExports m_stExports;
    bool m_bMarkerOpen = false;
    std::map<std::string, int> m_outcomes;  // how often each answer came
};

void HostilePathsTest::AnyPathRound(int nRound, CHostilePaths* pPaths)
{
    bool bNull = false, bOtherNull = false;
    std::wstring path = pPaths->Any(&bNull), other = pPaths->Any(&bOtherNull);
    const wchar_t* pszPath = m_clsFirst.Place(bNull ? NULL : &path);
    const wchar_t* pszOther = m_clsSecond.Place(bOtherNull ? NULL : &other);
    // Every other round the path is the destination, of a real source or of another path.
    const wchar_t* pszSource = pszPath;
    const wchar_t* pszDestination = pszOther;
    if (nRound % 2 == 1) {
        pszSource = pPaths->Below(2) ? m_stFiles.source.c_str() : pszOther;
        pszDestination = pszPath;
    }
    const std::string copyArgs = "(" + Show(pszSource) + ", " + Show(pszDestination) + ")";

    Entering(nRound, "zmrIFF01", pszPath);
    int nResult = m_stExports.pfnIFF01(pszPath);
    Entering(nRound, "the checks", pszPath);
    if (nResult != ReferenceIFF01(pszPath))
        Fail(nRound, "zmrIFF01(" + Show(pszPath) + ") gave " + std::to_string(nResult));
    ++m_outcomes["zmrIFF01 " + std::to_string(nResult)];

    DWORD dwExpected = ExpectedBeforeCopy(pszSource, pszDestination, false);
    DWORD* pdwStatus = m_clsStatus.Reset(UNTOUCHED);
    Entering(nRound, "zmrIFF02", pszPath);
    nResult = m_stExports.pfnIFF02(pszSource, pszDestination, pdwStatus);
    ++m_outcomes["zmrIFF02 " + std::to_string(*pdwStatus)];
    if (nResult != 0 || *pdwStatus != dwExpected || !m_clsStatus.FrontIntact())
        Fail(nRound,
             "zmrIFF02" + copyArgs + " gave " + Answer(nResult, *pdwStatus) + ", not " + std::to_string(dwExpected));

    CMarkerTick clsTick = CMarkerTick::Pick(pPaths->Below(1000000));
    pdwStatus = m_clsStatus.Reset(UNTOUCHED);
    Entering(nRound, "zmrIFF03", pszPath);
    nResult = m_stExports.pfnIFF03(clsTick.Tick(), pszPath, pdwStatus);
    Entering(nRound, "the checks", pszPath);
    CMarkerTick::EWindow nWindow = clsTick.Judge(GetTickCount());
    bool bOpened = nResult == 1 && *pdwStatus == UNTOUCHED;
    bool bExpired = nResult == 0 && *pdwStatus == IFERR_EXPIRED;
    bool bRight = nWindow == CMarkerTick::WINDOW_OUTSIDE ? bExpired
                  : pszPath == NULL                      ? (nResult == 0 && *pdwStatus == IFERR_FAILED)
                                                         : bOpened;
    if (nWindow == CMarkerTick::WINDOW_EITHER) bRight = bRight || bExpired;
    if (!bRight || !m_clsStatus.FrontIntact())
        Fail(nRound, "zmrIFF03(" + Show(pszPath) + ") gave " + Answer(nResult, *pdwStatus));
    if (bOpened && !CHandle(OpenEventW(SYNCHRONIZE, FALSE, MarkerEventName(pszPath).c_str())).Holds())
        Fail(nRound, "zmrIFF03(" + Show(pszPath) + ") answered 1, but its event does not exist");
    m_bMarkerOpen = bOpened;
    ++m_outcomes[bOpened ? "zmrIFF03 1" : "zmrIFF03 " + std::to_string(*pdwStatus)];

    clsTick = CMarkerTick::Pick(pPaths->Below(1000000));
    pdwStatus = m_clsStatus.Reset(UNTOUCHED);
    Entering(nRound, "zmrIFF04", NULL);
    nResult = m_stExports.pfnIFF04(clsTick.Tick(), pdwStatus);
    nWindow = clsTick.Judge(GetTickCount());
    bool bClosed = nResult == 1 && *pdwStatus == UNTOUCHED;
    bExpired = nResult == 0 && *pdwStatus == IFERR_EXPIRED;
    bRight = !m_bMarkerOpen                           ? (nResult == 0 && *pdwStatus == IFERR_FAILED)
             : nWindow == CMarkerTick::WINDOW_OUTSIDE ? bExpired
                                                      : bClosed;
    if (m_bMarkerOpen && nWindow == CMarkerTick::WINDOW_EITHER) bRight = bClosed || bExpired;
    if (!bRight || !m_clsStatus.FrontIntact())
        Fail(nRound, std::string("zmrIFF04 with a marker ") + (m_bMarkerOpen ? "open" : "closed") + " gave " +
                         Answer(nResult, *pdwStatus));
    if (bClosed) m_bMarkerOpen = false;
    ++m_outcomes[bClosed ? "zmrIFF04 1" : "zmrIFF04 " + std::to_string(*pdwStatus)];

    Entering(nRound, "the checks", pszPath);
    dwExpected = ExpectedExtensionAnswer(pszSource, MIX_ADE_LIST);
    if (dwExpected == IFERR_SUCCESS) dwExpected = ExpectedBeforeCopy(pszSource, pszDestination, false);
    pdwStatus = m_clsStatus.Reset(UNTOUCHED);
    Entering(nRound, "zmrIFF05", pszPath);
    nResult = m_stExports.pfnIFF05(pszSource, pszDestination, pdwStatus);
    ++m_outcomes["zmrIFF05 " + std::to_string(*pdwStatus)];
    if (nResult != 0 || *pdwStatus != dwExpected || !m_clsStatus.FrontIntact())
        Fail(nRound,
             "zmrIFF05" + copyArgs + " gave " + Answer(nResult, *pdwStatus) + ", not " + std::to_string(dwExpected));
    Entering(-1, "", NULL);
}

TEST_F(HostilePathsTest, EveryExportAnswersAsDocumentedAndWritesNothing)
{
    ZedDll clsDll;
    LoadTheDll(&clsDll);
    CHostilePaths clsPaths(m_nSeed, m_realFiles, m_dir, m_stFiles.outDir);
    // Whatever the process opens once, on a first call, is open before the count.
    m_stExports.pfnIFF01(m_stFiles.source.c_str());
    m_stExports.pfnIFF05(m_stFiles.source.c_str(), m_stFiles.missing.c_str(), NULL);
    SResourceUsage stBefore, stAfter;
    MeasureResourceUsage(&stBefore);
    std::vector<std::wstring> scratchBefore = Listing(m_dir, true);
    std::vector<std::wstring> deRuzBefore = WithoutLogs(Listing(DeRuzDir(), true));

    for (int nRound = 0; nRound < ROUNDS; ++nRound) AnyPathRound(nRound, &clsPaths);
    // The paths must reach every answer, or the rounds prove little.
    for (const char* pszOutcome :
         {"zmrIFF01 0", "zmrIFF01 1", "zmrIFF02 4098", "zmrIFF02 4101", "zmrIFF02 4102", "zmrIFF03 1", "zmrIFF03 4099",
          "zmrIFF03 4103", "zmrIFF04 1", "zmrIFF04 4099", "zmrIFF04 4103", "zmrIFF05 4098", "zmrIFF05 4101",
          "zmrIFF05 4102", "zmrIFF05 4104", "zmrIFF05 4105"}) {
        EXPECT_GT(m_outcomes[pszOutcome], 10) << pszOutcome;
    }
    EXPECT_EQ("", ClearMarker(m_stExports));
    MeasureResourceUsage(&stAfter);
    EXPECT_EQ("", CompareResourceUsage(stBefore, stAfter, 2, 1024 * 1024));
    EXPECT_EQ(0, m_nFailures) << "seed " << m_nSeed;
    EXPECT_TRUE(scratchBefore == Listing(m_dir, true)) << "a file was written in the scratch folder";
    EXPECT_TRUE(deRuzBefore == WithoutLogs(Listing(DeRuzDir(), true))) << "the DE-RUZ folders changed";
    // Debug is off, and none of these answers has an error record.
    for (const LogLine& line : ReadLog()) ADD_FAILURE() << "logged: " << line.text;
}

TEST_F(HostilePathsTest, WithDebugOnTheOddPathsGoThroughTheRecordsToo)
{
    WriteDebugIni(L"1");
    ZedDll clsDll;
    LoadTheDll(&clsDll);
    CHostilePaths clsPaths(m_nSeed + 2, m_realFiles, m_dir, m_stFiles.outDir);
    for (int nRound = 0; nRound < ROUNDS_WITH_DEBUG; ++nRound) AnyPathRound(nRound, &clsPaths);
    EXPECT_EQ("", ClearMarker(m_stExports));
    EXPECT_EQ(0, m_nFailures) << "seed " << m_nSeed;
    // Every record is whole, and only informational.
    std::vector<LogLine> lines = ReadLog();
    EXPECT_GT(lines.size(), static_cast<size_t>(ROUNDS_WITH_DEBUG));
    for (const LogLine& line : lines) {
        if (line.chLevel != 'I') ADD_FAILURE() << "logged: " << line.text;
    }
}

TEST_F(HostilePathsTest, CopiesThroughTheAgentStayInTheirFolder)
{
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --policy \"" + std::wstring(MIX_POLICY_TEXT) + L"\"")) << clsAgent.Output();
    ZedDll clsDll;
    LoadTheDll(&clsDll);
    CHostilePaths clsPaths(m_nSeed + 1, m_realFiles, m_dir, m_stFiles.outDir);

    auto outside = [&] {
        std::vector<std::wstring> names = Listing(L"C:", false);
        std::vector<std::wstring> more = Listing(L"C:\\zedtest", false);
        names.insert(names.end(), more.begin(), more.end());
        for (const std::wstring& name : Listing(m_dir, true)) {
            if (name.rfind(m_stFiles.outDir, 0) != 0) names.push_back(name);
        }
        more = WithoutLogs(Listing(DeRuzDir(), true));
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    // The first call of zmrIFF05 writes the policy cache.
    m_stExports.pfnIFF05(m_stFiles.missing.c_str(), m_stFiles.source.c_str(), NULL);
    const std::vector<std::wstring> outsideBefore = outside();

    int nCopied = 0, nCopyFailed = 0;
    for (int nRound = 0; nRound < ROUNDS_WITH_AGENT; ++nRound) {
        std::wstring source = clsPaths.Below(3) == 0 ? m_stFiles.source : clsPaths.NoDevice();
        std::wstring destination = clsPaths.ContainedDestination();
        const wchar_t* pszSource = m_clsFirst.Place(&source);
        const wchar_t* pszDestination = m_clsSecond.Place(&destination);
        bool bAde = nRound % 2 == 1;
        const char* pszExport = bAde ? "zmrIFF05" : "zmrIFF02";

        Entering(nRound, "the checks", pszSource);
        DWORD dwExpected = bAde ? ExpectedExtensionAnswer(pszSource, MIX_ADE_LIST) : IFERR_SUCCESS;
        if (dwExpected == IFERR_SUCCESS) dwExpected = ExpectedBeforeCopy(pszSource, pszDestination, true);
        std::string sourceBytes = dwExpected == COPY_DECIDES ? ReadBytes(source) : "";
        DWORD* pdwStatus = m_clsStatus.Reset(UNTOUCHED);
        Entering(nRound, pszExport, pszSource);
        int nResult = (bAde ? m_stExports.pfnIFF05 : m_stExports.pfnIFF02)(pszSource, pszDestination, pdwStatus);
        Entering(nRound, "the checks", pszSource);
        clsAgent.Output();  // its pipe must never fill up

        std::string call = std::string(pszExport) + "(" + Show(pszSource) + ", " + Show(pszDestination) + ") gave " +
                           Answer(nResult, *pdwStatus);
        if (!m_clsStatus.FrontIntact() || nResult != (*pdwStatus == IFERR_SUCCESS ? 1 : 0)) {
            Fail(nRound, call);
        } else if (dwExpected != COPY_DECIDES) {
            if (*pdwStatus != dwExpected) Fail(nRound, call + ", not " + std::to_string(dwExpected));
        } else if (*pdwStatus == IFERR_SUCCESS) {
            ++nCopied;
            if (ReadBytes(destination) != StandInEncrypted(sourceBytes)) Fail(nRound, call + ", but the copy is wrong");
            DeleteFileW(pszDestination);
        } else if (*pdwStatus == IFERR_FAILED) {
            ++nCopyFailed;  // a name the file system does not take, or a folder as the source
        } else {
            Fail(nRound, call);
        }
    }
    Entering(-1, "", NULL);

    EXPECT_EQ(0, m_nFailures) << "seed " << m_nSeed;
    printf("copied %d, copy failed %d\n", nCopied, nCopyFailed);
    EXPECT_GT(nCopied, ROUNDS_WITH_AGENT / 10);
    EXPECT_GT(nCopyFailed, 10);
    std::vector<std::wstring> outsideAfter = outside(), added, removed;
    std::set_difference(outsideAfter.begin(), outsideAfter.end(), outsideBefore.begin(), outsideBefore.end(),
                        std::back_inserter(added));
    std::set_difference(outsideBefore.begin(), outsideBefore.end(), outsideAfter.begin(), outsideAfter.end(),
                        std::back_inserter(removed));
    for (const std::wstring& name : added) ADD_FAILURE() << "written outside the output folder: " << Escaped(name);
    for (const std::wstring& name : removed) ADD_FAILURE() << "removed outside the output folder: " << Escaped(name);
    EXPECT_TRUE(Listing(m_stFiles.outDir, true).empty()) << "a copy is left that no answer told of";
    // A failed copy is the only failure with a record.
    size_t nCopyRecords = 0;
    for (const LogLine& line : ReadLog()) {
        if (line.chLevel == 'E' && line.message.rfind("COPYFILE FAIL : ", 0) == 0) {
            ++nCopyRecords;
        } else {
            ADD_FAILURE() << "logged: " << line.text;
        }
    }
    EXPECT_EQ(static_cast<size_t>(nCopyFailed), nCopyRecords);
    EXPECT_TRUE(clsAgent.StopByEvent());
}

}  // namespace
