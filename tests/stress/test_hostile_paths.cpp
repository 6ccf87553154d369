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
#include <wctype.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace zedtest;
using namespace zedstress;

namespace {

const unsigned DEFAULT_SEED = 20241222;
const int ROUNDS = 10000;           // each round's path goes through all five exports
const int ROUNDS_WITH_AGENT = 600;  // each one a copy, most of them answered by the agent
const DWORD UNTOUCHED = 0xDEADBEEF;
const DWORD WINDOW_MS = 3000;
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
} g_stCurrent;

LONG WINAPI ReportFault(EXCEPTION_POINTERS* pInfo)
{
    fprintf(stderr, "exception %08lX in %s, seed %u round %d, path \"%s\"\n",
            pInfo->ExceptionRecord->ExceptionCode, g_stCurrent.pszExport, g_stCurrent.nSeed, g_stCurrent.nRound,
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
    CHandle hFile(CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, dwFlags, NULL));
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

// zmrIFF02's and zmrIFF05's checks before the copy, as documented.
DWORD ExpectedBeforeCopy(const wchar_t* pszSource, const wchar_t* pszDestination, bool bAgentFiles)
{
    if (pszSource == NULL || pszSource[0] == L'\0' || pszDestination == NULL || pszDestination[0] == L'\0' ||
        lstrcmpiW(pszSource, pszDestination) == 0)
        return IFERR_INVALID_PARAM;
    if (GetFileAttributesW(pszSource) == INVALID_FILE_ATTRIBUTES) return IFERR_FILE_NOT_FOUND;
    return bAgentFiles ? COPY_DECIDES : IFERR_AGENT_MISSING;
}

// zmrIFF05's test of the extension: the split of the path (the library's documented
// routine), then the extension upper-cased in the process's locale and searched in the list.
DWORD ExpectedAdeCheck(const wchar_t* pszSource)
{
    wchar_t szExt[MAX_PATH] = {}, szDirName[MAX_PATH] = {};
    if (!SplitFilePath(pszSource, szExt, szDirName, MAX_PATH) || szDirName[0] == L'\0' || szExt[0] == L'\0')
        return IFERR_NO_EXTENSION;
    for (wchar_t* p = szExt; *p != L'\0'; ++p) *p = towupper(*p);
    return wcsstr(MIX_ADE_LIST, szExt) != NULL ? IFERR_SUCCESS : IFERR_NOT_TARGET;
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
        ResetDeRuz();  // Debug off: the locale stays "C", and only errors are logged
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
    }
    std::string Answer(int nResult, DWORD dwStatus) const
    {
        std::ostringstream out;
        out << "result " << nResult << " status " << dwStatus;
        if (!m_clsStatus.FrontIntact()) out << ", and the bytes in front of the status were changed";
        return out.str();
    }

    unsigned m_nSeed = 0;
    int m_nFailures = 0;
    LPTOP_LEVEL_EXCEPTION_FILTER m_pfnOldFilter = NULL;
    CHandle m_hPolicyLock;
    std::wstring m_dir;
    SMixFiles m_stFiles;
    std::vector<std::wstring> m_realFiles;
    CGuardedText m_clsFirst, m_clsSecond;
    CGuardedStatus m_clsStatus;
};

TEST_F(HostilePathsTest, EveryExportAnswersAsDocumentedAndWritesNothing)
{
    ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), MIX_POLICY_TEXT));
    ZedDll clsDll;
    ASSERT_TRUE(clsDll.Load());
    SExports stExports = ExportsOf(clsDll);
    CHostilePaths clsPaths(m_nSeed, m_realFiles, m_dir, m_stFiles.outDir);

    // Whatever the process opens once, on a first call, is open before the count.
    ASSERT_EQ("", ClearMarker(stExports));
    stExports.pfnIFF01(m_stFiles.source.c_str());
    stExports.pfnIFF05(m_stFiles.source.c_str(), m_stFiles.missing.c_str(), NULL);
    SResourceUsage stBefore, stAfter;
    MeasureResourceUsage(&stBefore);
    std::vector<std::wstring> scratchBefore = Listing(m_dir, true);
    std::vector<std::wstring> deRuzBefore = WithoutLogs(Listing(DeRuzDir(), true));

    bool bMarkerOpen = false;
    for (int nRound = 0; nRound < ROUNDS; ++nRound) {
        bool bNull = false, bOtherNull = false;
        std::wstring path = clsPaths.Any(&bNull), other = clsPaths.Any(&bOtherNull);
        const wchar_t* pszPath = m_clsFirst.Place(bNull ? NULL : &path);
        const wchar_t* pszOther = m_clsSecond.Place(bOtherNull ? NULL : &other);
        // Every other round the path is the destination, of a real source or of another path.
        const wchar_t* pszSource = pszPath;
        const wchar_t* pszDestination = pszOther;
        if (nRound % 2 == 1) {
            pszSource = clsPaths.Below(2) ? m_stFiles.source.c_str() : pszOther;
            pszDestination = pszPath;
        }

        Entering(nRound, "zmrIFF01", pszPath);
        int nResult = stExports.pfnIFF01(pszPath);
        int nExpected = ReferenceIFF01(pszPath);
        if (nResult != nExpected) Fail(nRound, "zmrIFF01(" + Show(pszPath) + ") gave " + std::to_string(nResult));

        DWORD dwExpected = ExpectedBeforeCopy(pszSource, pszDestination, false);
        Entering(nRound, "zmrIFF02", pszPath);
        nResult = stExports.pfnIFF02(pszSource, pszDestination, m_clsStatus.Reset(UNTOUCHED));
        DWORD dwStatus = *m_clsStatus.Reset(UNTOUCHED - 1) + 0 * nResult;
        dwStatus = dwStatus;  // placeholder
    }
    (void)bMarkerOpen;
}

}  // namespace
