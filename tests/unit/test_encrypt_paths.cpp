// The paths of an encryption request with the core linked in: the agent gets the full path
// of the destination, long paths reach the file system in the "\\?\" form where the
// ordinary one fails (import hooks play Windows without long-path support), attributes
// that would stop the copy or the agent are cleared, no second spelling of the source and
// no device passes as the destination, and the checks come in their order. The slot names a
// copy on a SUBST or mapped drive of the user's session as the agent reaches it, existing
// files are told apart by their identities before their names, and a failed copy leaves
// nothing where there was nothing.
#include "agent/AgentContract.h"
#include "agent/EncryptRequest.h"
#include "common/Handles.h"
#include "support/AgentSim.h"
#include "support/ImportHook.h"
#include "support/NoLongPaths.h"
#include "support/RequestChannel.h"
#include "support/SessionDrives.h"
#include "support/TestEnv.h"
#include "support/WindowsCopyRules.h"
#include "support/WineDrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

const std::string SOURCE_BYTES = "Minutes of the board, long enough for a header check of 43 bytes to read.\r\n";

// The lookup goes through the "\\?\" form, so a name with a trailing dot or a path of 260
// characters and more is tested exactly as spelled. The ordinary form would drop the dot or miss
// the long path, and the answer would be about another name.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(Literal(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The current folder of the process, set for the life of the object.
class CCurrentFolder {
public:
    // The old folder is read before the new one is set, and the destructor puts it back, also when
    // a failed ASSERT leaves the test early. The setting belongs to the whole process, so relative
    // paths on other threads change their meaning too. Callers check Set() before they rely on it.
    explicit CCurrentFolder(const std::wstring& folder)
    {
        wchar_t szOld[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, szOld);
        m_old = szOld;
        m_bSet = SetCurrentDirectoryW(folder.c_str()) != FALSE;
    }
    ~CCurrentFolder() { SetCurrentDirectoryW(m_old.c_str()); }
    bool Set() const { return m_bSet; }

private:
    std::wstring m_old;
    bool m_bSet;
};

class EncryptPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AttachLibraryOnce();
        ResetDeRuz();
        m_dir = ScratchDir(L"encrypt_paths");
        m_source = m_dir + L"\\Minutes of the board.doc";
        WriteBytes(m_source, SOURCE_BYTES);
    }
    void TearDown() override { ResetDeRuz(); }

    // The last argument bounds the wait for the agent at 10 seconds. Tests without a running agent
    // do not use it up, because the request already fails on the agent's missing objects.
    static IfStatus Encrypt(const std::wstring& source, const std::wstring& destination)
    {
        return SUB_EncryptFile(source.c_str(), destination.c_str(), 10000);
    }

    std::wstring m_dir;
    std::wstring m_source;
};

TEST_F(EncryptPathTest, TheAgentGetsTheFullPathOfARelativeDestination)
{
    ASSERT_TRUE(CreateDirectoryW((m_dir + L"\\sub").c_str(), NULL));
    // The "\\?\" form is full as it stands, trailing dot and blank included: the copy and
    // the agent's file must be one.
    const std::wstring literal = Literal(m_dir + L"\\trailing dot. ");
    // Each row pairs the destination as the caller gives it with the path the agent must receive.
    // In "sub\..\sub/forward.doc" the ".." cancels the first "sub" and the slash turns into a
    // backslash, which leaves "\sub\forward.doc" below the scratch folder.
    const struct {
        std::wstring given;
        std::wstring full;
    } cases[] = {
        {L"relative.doc", m_dir + L"\\relative.doc"},
        {L".\\dotted.doc", m_dir + L"\\dotted.doc"},
        {L"sub\\..\\sub/forward.doc", m_dir + L"\\sub\\forward.doc"},
        {literal, literal},
    };
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    {
        // The agent's own current folder is another one.
        CCurrentFolder clsFolder(m_dir);
        ASSERT_TRUE(clsFolder.Set());
        for (const auto& c : cases)
            EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), Encrypt(m_source, c.given)) << Narrow(c.given);
    }
    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    // The loop below uses one index for both lists, so the counts must agree first. The order
    // agrees as well, because the requests are made one after another and each returns before the
    // next begins.
    ASSERT_EQ(std::size(cases), taken.size()) << clsAgent.Output();
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(Narrow(cases[i].full), taken[i].target);
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(cases[i].full)) << Narrow(cases[i].full);
    }
    EXPECT_FALSE(Exists(m_dir + L"\\trailing dot")) << "a copy under the name the ordinary form makes of it";
}

// CNoLongPaths makes long paths fail in the ordinary form and records every copy attempt. The
// records then show whether a second attempt was made, and in which form each of its two paths was
// passed.
TEST_F(EncryptPathTest, LongPathsAreCopiedInTheExtendedFormWhereTheOrdinaryOneFails)
{
    const std::wstring shareDir = NetworkScratchDir(L"encrypt_paths");
    ASSERT_FALSE(shareDir.empty()) << "Wine serves no network share from the prefix";
    enum Where { LOCAL, SHARE };
    // MAX_PATH is 260 with the terminator, so 259 characters is the longest ordinary path and
    // needs one copy. A path of 300 characters on either side makes the first copy fail and brings
    // a second one.
    const struct {
        const char* pszLabel;
        size_t cchSource;  // 0: the fixture's short source
        size_t cchDestination;
        Where nWhere;
        bool bRetried;
    } cases[] = {
        {"short destination", 0, 259, LOCAL, false},
        {"300-character destination", 0, 300, LOCAL, true},
        {"300-character source", 300, 100, LOCAL, true},
        {"both long", 400, 500, LOCAL, true},
        {"300-character destination on a share", 0, 300, SHARE, true},
    };
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    int nCase = 0;
    for (const auto& c : cases) {
        const std::wstring folder = (c.nWhere == SHARE ? shareDir : m_dir) + L"\\case" + std::to_wstring(nCase++);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL)) << c.pszLabel;
        std::wstring source = m_source;
        if (c.cchSource != 0) {
            const std::wstring sourceFolder = folder + L"_source";
            ASSERT_TRUE(CreateDirectoryW(sourceFolder.c_str(), NULL)) << c.pszLabel;
            source = RepeatedPath(sourceFolder, c.cchSource, L".doc");
            WriteBytes(Literal(source), SOURCE_BYTES);
        }
        const std::wstring dst = RepeatedPath(folder, c.cchDestination, L".doc");
        ASSERT_EQ(c.cchDestination, dst.size()) << c.pszLabel;

        IfStatus dwResult;
        std::vector<CNoLongPaths::SCopy> copies;
        {
            // The hooks live just for the call under test, so the fixture's own file access before
            // and after is not affected. The records are taken out inside the block, since they
            // belong to the object that ends with it.
            CNoLongPaths clsNoLongPaths;
            ASSERT_TRUE(clsNoLongPaths.Installed());
            dwResult = Encrypt(source, dst);
            copies = clsNoLongPaths.Copies();
        }
        EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), dwResult) << c.pszLabel;
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(Literal(dst))) << c.pszLabel;
        // This must stop the test when it fails, because copies[1] is read below for the retried
        // cases.
        ASSERT_EQ(c.bRetried ? 2u : 1u, copies.size()) << c.pszLabel;
        EXPECT_EQ(source, copies[0].source) << c.pszLabel << ": first the ordinary form";
        EXPECT_EQ(dst, copies[0].destination) << c.pszLabel;
        if (!c.bRetried) continue;
        EXPECT_FALSE(copies[0].bDone) << c.pszLabel;
        // The retry prefixes a path by its own length, not both together. With a source of 300
        // characters and a destination of 100, the source gets the "\\?\" form and the destination
        // stays as it was.
        EXPECT_EQ(source.size() >= MAX_PATH ? Literal(source) : source, copies[1].source) << c.pszLabel;
        EXPECT_EQ(dst.size() >= MAX_PATH ? Literal(dst) : dst, copies[1].destination) << c.pszLabel;
        EXPECT_TRUE(copies[1].bDone) << c.pszLabel;
    }
    ASSERT_TRUE(clsAgent.StopByEvent());
    // One request per case also proves that the retry stays inside the copy step: the agent is
    // told once, even where two copies were tried.
    EXPECT_EQ(std::size(cases), TakenRequests(clsAgent.Output()).size()) << clsAgent.Output();
}

TEST_F(EncryptPathTest, AttributesThatWouldStopTheCopyOrTheAgentAreCleared)
{
    const DWORD RO = FILE_ATTRIBUTE_READONLY, HIDDEN = FILE_ATTRIBUTE_HIDDEN, SYSTEM = FILE_ATTRIBUTE_SYSTEM;
    const struct {
        const char* pszLabel;
        DWORD dwSource;       // attributes of the source; 0 for none
        bool bExisting;       // a destination file exists already
        DWORD dwDestination;  // with these attributes
    } cases[] = {
        {"read-only source", RO, false, 0},
        {"read-only hidden source", RO | HIDDEN, false, 0},
        {"read-only hidden destination", 0, true, RO | HIDDEN},
        {"system destination", 0, true, SYSTEM},
        {"read-only source onto a read-only destination", RO, true, RO},
    };
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    int nCase = 0;
    for (const auto& c : cases) {
        const std::wstring source = m_dir + L"\\source" + std::to_wstring(nCase) + L".doc";
        const std::wstring dst = m_dir + L"\\copy" + std::to_wstring(nCase++) + L".doc";
        WriteBytes(source, SOURCE_BYTES);
        if (c.dwSource != 0) {
            ASSERT_TRUE(SetFileAttributesW(source.c_str(), c.dwSource)) << c.pszLabel;
        }
        if (c.bExisting) {
            // The old content is longer than the source, so old bytes left behind by the copy
            // would fail the exact comparison further down.
            WriteBytes(dst, std::string(3000, 'o'));
            ASSERT_TRUE(SetFileAttributesW(dst.c_str(), c.dwDestination)) << c.pszLabel;
        }
        // The attributes are read back instead of taken from the table, because the file system
        // may set some itself, such as the archive bit on a new file.
        const DWORD dwSourceBefore = GetFileAttributesW(source.c_str());
        {
            CWindowsCopyRules clsRules;  // Wine copies onto such a file; Windows does not
            ASSERT_TRUE(clsRules.Installed());
            EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), Encrypt(source, dst)) << c.pszLabel;
            // No refusal means the attributes were out of the way before the copy was tried, not
            // cleared after a first failure.
            EXPECT_EQ(0, clsRules.Refused()) << c.pszLabel;
        }
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(dst)) << c.pszLabel;
        const DWORD dwCopy = GetFileAttributesW(dst.c_str());
        // The hidden attribute is left out of the mask on purpose of the check: it may stay on the
        // copy, while read-only and system may not.
        EXPECT_EQ(0u, dwCopy & (RO | SYSTEM)) << c.pszLabel << ": the copy stays writable";
        // The source is left as it was.
        EXPECT_EQ(dwSourceBefore, GetFileAttributesW(source.c_str())) << c.pszLabel;
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(source)) << c.pszLabel;
    }
}

// Rows that break several rules at once show which check wins. A missing source with no agent
// files and a long destination gives IFERR_FILE_NOT_FOUND; with the source present it gives
// IFERR_AGENT_MISSING; with the agent files too, IFERR_INVALID_PARAM.
TEST_F(EncryptPathTest, ChecksComeInTheirOrderBeforeTheCopy)
{
    // Agent files present without a running agent: a request that passes every check is
    // copied and then fails on the agent's missing objects.
    enum Source { MISSING, PRESENT };
    enum Agent { NO_FILES, FILES };
    enum Destination { SHORT, LONG, LONG_WHEN_FULL };
    const struct {
        Source nSource;
        Agent nAgent;
        Destination nDestination;
        IfStatus dwExpected;
    } cases[] = {
        {MISSING, NO_FILES, SHORT, IFERR_FILE_NOT_FOUND},
        {MISSING, NO_FILES, LONG, IFERR_FILE_NOT_FOUND},
        {MISSING, FILES, LONG, IFERR_FILE_NOT_FOUND},
        {MISSING, FILES, SHORT, IFERR_FILE_NOT_FOUND},
        {PRESENT, NO_FILES, SHORT, IFERR_AGENT_MISSING},
        {PRESENT, NO_FILES, LONG, IFERR_AGENT_MISSING},
        {PRESENT, FILES, LONG, IFERR_INVALID_PARAM},
        {PRESENT, FILES, LONG_WHEN_FULL, IFERR_INVALID_PARAM},
        {PRESENT, FILES, SHORT, IFERR_FAILED},
    };
    ASSERT_TRUE(CreateDirectoryW((m_dir + L"\\deep").c_str(), NULL));
    // 519 characters in all, one more than the slot holds; the relative one only when full.
    const std::wstring longDst = RepeatedPath(m_dir + L"\\deep", ENC_TARGET_PATH_MAX_CHARS + 1, L".doc");
    // Cutting off the scratch folder and its separator leaves a path that fits the slot as given.
    // It grows back to 519 characters once it is joined to the current folder, so a check of the
    // given text alone would let it through.
    const std::wstring relativeDst = longDst.substr(m_dir.size() + 1);
    CCurrentFolder clsFolder(m_dir);
    ASSERT_TRUE(clsFolder.Set());
    for (const auto& c : cases) {
        const std::string label = std::string(c.nSource == MISSING ? "missing source" : "source") +
                                  (c.nAgent == NO_FILES ? ", no agent files" : ", agent files") +
                                  (c.nDestination == SHORT ? ", short destination" : ", long destination") +
                                  (c.nDestination == LONG_WHEN_FULL ? " when full" : "");
        ResetDeRuz();
        if (c.nAgent == FILES) InstallAgentFiles();
        const std::wstring source = c.nSource == MISSING ? m_dir + L"\\missing.doc" : m_source;
        const std::wstring dst = c.nDestination == SHORT  ? m_dir + L"\\copy.doc"
                                 : c.nDestination == LONG ? longDst
                                                          : relativeDst;
        ASSERT_LE(dst.size(), c.nDestination == LONG_WHEN_FULL ? 500u : 519u) << label;
        EXPECT_EQ(c.dwExpected, Encrypt(source, dst)) << label;
        // IFERR_FAILED stands in the last row alone, the one request that gets as far as the copy.
        // For the relative destination the full path is examined, since that is where a copy would
        // land.
        EXPECT_EQ(c.dwExpected == IFERR_FAILED, Exists(c.nDestination == SHORT ? dst : longDst)) << label << ": copied";
        // A copy left here would make the check for the next short destination see a file that its
        // own request did not create.
        DeleteFileW((m_dir + L"\\copy.doc").c_str());
    }
}

// The hook is a plain function without a context argument, so it reaches the original routine
// through this pointer. It must be set before any call that the hook passes on.
CImportHook* g_pCreateHook = NULL;
HANDLE WINAPI CreateButNotForAttributes(const wchar_t* pszPath, DWORD dwAccess, DWORD dwShare,
                                        SECURITY_ATTRIBUTES* pAttributes, DWORD dwDisposition, DWORD dwFlags,
                                        HANDLE hTemplate)
{
    // The comparison is exact: opens that ask for this single right are refused, and opens for
    // reading or writing content go on to the original, so the rest of the request works normally.
    if (dwAccess == FILE_READ_ATTRIBUTES) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    typedef HANDLE(WINAPI * PFN)(const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE);
    return g_pCreateHook->Original<PFN>()(pszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate);
}

TEST_F(EncryptPathTest, NoSecondSpellingOfTheSourcePassesAsTheDestination)
{
    InstallAgentFiles();  // so that only the paths can stop the copy
    ASSERT_TRUE(CreateDirectoryW((m_dir + L"\\sub").c_str(), NULL));
    wchar_t szShort[MAX_PATH] = {};
    ASSERT_NE(0u, GetShortPathNameW(m_source.c_str(), szShort, MAX_PATH));
    ASSERT_NE(m_source, std::wstring(szShort));
    const std::wstring link = m_dir + L"\\hard link.doc";
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), m_source.c_str(), NULL));
    std::wstring forward = m_source;
    std::replace(forward.begin(), forward.end(), L'\\', L'/');
    const std::wstring name = m_source.substr(m_dir.size() + 1);
    const struct {
        const char* pszLabel;
        std::wstring spelling;
    } cases[] = {
        {"forward slashes", forward},
        {"relative", L".\\" + name},
        {"with ..", m_dir + L"\\sub\\..\\" + name},
        {"doubled separator", m_dir + L"\\\\" + name},
        {"8.3 short name", szShort},
        {"\\\\?\\ form", Literal(m_source)},
        {"trailing dot and blank", m_source + L". "},
        {"hard link", link},
    };
    CCurrentFolder clsFolder(m_dir);
    ASSERT_TRUE(clsFolder.Set());
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<IfStatus>(IFERR_INVALID_PARAM), Encrypt(m_source, c.spelling)) << c.pszLabel;
        EXPECT_EQ(static_cast<IfStatus>(IFERR_INVALID_PARAM), Encrypt(c.spelling, m_source))
            << c.pszLabel << ", swapped";
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(m_source)) << c.pszLabel;
    }
    // Where the files cannot be opened to read their identities (on Windows, a file that
    // denies the user reading its attributes), the long names still tell.
    {
        CImportHook clsNoAttributeOpen("CreateFileW", reinterpret_cast<void*>(CreateButNotForAttributes));
        ASSERT_TRUE(clsNoAttributeOpen.Installed());
        g_pCreateHook = &clsNoAttributeOpen;
        EXPECT_EQ(static_cast<IfStatus>(IFERR_INVALID_PARAM), Encrypt(m_source, szShort)) << "short name, no identity";
        EXPECT_EQ(static_cast<IfStatus>(IFERR_INVALID_PARAM), Encrypt(szShort, m_source)) << "short name, no identity";
        g_pCreateHook = NULL;
    }
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(m_source));
    // Another file is no second spelling.
    EXPECT_EQ(static_cast<IfStatus>(IFERR_FAILED), Encrypt(m_source, m_dir + L"\\sub\\another.doc"));
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(m_dir + L"\\sub\\another.doc"));
}

TEST_F(EncryptPathTest, ADeviceAsTheDestinationIsRefused)
{
    InstallAgentFiles();
    const std::wstring pipe = L"\\\\.\\pipe\\zedtest_encrypt_destination";
    CHandle hPipe(CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 4096, 0, NULL));
    ASSERT_TRUE(hPipe.Holds());  // a copy into it would wait for a reader
    for (const std::wstring& device :
         {std::wstring(L"NUL"), std::wstring(L"CON"), std::wstring(L"COM1"), std::wstring(L"nul.doc"), m_dir + L"\\NUL",
          m_dir + L"\\con.doc", std::wstring(L"\\\\.\\NUL"), pipe,
          std::wstring(L"\\\\?\\pipe\\zedtest_encrypt_destination"), std::wstring(L"\\\\.\\C:"),
          std::wstring(L"\\\\zedsrv\\pipe\\zedtest_encrypt_destination"),
          std::wstring(L"\\\\?\\UNC\\zedsrv\\PIPE\\zedtest_encrypt_destination"),
          std::wstring(L"\\\\zedsrv\\mailslot\\zedtest")}) {
        EXPECT_EQ(static_cast<IfStatus>(IFERR_INVALID_PARAM), Encrypt(m_source, device)) << Narrow(device);
    }
}

// The agent, a LocalSystem service in session 0, sees neither the SUBST drives nor the
// mapped drives of the user's session: the slot names the copy through what they stand for,
// while the copy is made to the host's path. Wine has no such drives; a drive letter of the
// prefix makes the host's path reach the same file, and hooks give Windows' answers for it.
TEST_F(EncryptPathTest, TheSlotNamesACopyOnADriveOfTheSessionThroughWhatTheDriveStandsFor)
{
    const std::wstring shareDir = NetworkScratchDir(L"encrypt_paths_drives");
    ASSERT_FALSE(shareDir.empty()) << "Wine serves no network share from the prefix";
    ASSERT_TRUE(CreateDirectoryW((shareDir + L"\\sub").c_str(), NULL));
    CWineDrive clsSubst(m_dir), clsMapped(L"\\\\zedsrv\\share"), clsSubstOnMapped(shareDir + L"\\sub");
    ASSERT_TRUE(clsSubst.Made() && clsMapped.Made() && clsSubstOnMapped.Made());
    const std::wstring shareName = shareDir.substr(shareDir.rfind(L'\\') + 1);
    const struct {
        const char* pszLabel;
        std::wstring given;
        std::wstring slot;
    } cases[] = {
        {"SUBST drive", clsSubst.PathOf(L"subst.doc"), m_dir + L"\\subst.doc"},
        {"mapped drive", clsMapped.PathOf(shareName + L"\\mapped.doc"), shareDir + L"\\mapped.doc"},
        {"SUBST drive on a mapped drive", clsSubstOnMapped.PathOf(L"chain.doc"), shareDir + L"\\sub\\chain.doc"},
        {"\\\\?\\ form on a SUBST drive", L"\\\\?\\" + clsSubst.PathOf(L"literal. "), Literal(m_dir + L"\\literal. ")},
        {"\\\\?\\ form on a mapped drive", L"\\\\?\\" + clsMapped.PathOf(shareName + L"\\literal.doc"),
         Literal(shareDir + L"\\literal.doc")},
        {"relative on a SUBST drive", L"relative.doc", m_dir + L"\\relative.doc"},
    };
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    {
        CSessionDrives clsDrives;
        ASSERT_TRUE(clsDrives.Installed());
        clsDrives.Subst(clsSubst.Drive()[0], m_dir);
        clsDrives.Map(clsMapped.Drive()[0], L"\\\\zedsrv\\share");
        clsDrives.Subst(clsSubstOnMapped.Drive()[0], clsMapped.PathOf(shareName + L"\\sub"));
        CCurrentFolder clsFolder(clsSubst.Drive() + L"\\");
        ASSERT_TRUE(clsFolder.Set());
        for (const auto& c : cases)
            EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), Encrypt(m_source, c.given)) << c.pszLabel;
        EXPECT_FALSE(clsDrives.UniversalNameQueries().empty());
    }
    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(std::size(cases), taken.size()) << clsAgent.Output();
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(Narrow(cases[i].slot), taken[i].target) << cases[i].pszLabel;
        // The host's path holds the copy that the agent encrypted under the other name.
        const std::wstring given =
            cases[i].given[1] == L':' || cases[i].given[0] == L'\\' ? cases[i].given : clsSubst.PathOf(cases[i].given);
        EXPECT_EQ(StandInEncrypted(SOURCE_BYTES), ReadBytes(given)) << cases[i].pszLabel;
    }
    for (const LogLine& line : ReadLog()) EXPECT_EQ('I', line.chLevel) << line.text;
}

TEST_F(EncryptPathTest, ADriveThatCannotBeTranslatedIsPlacedAsItIsWithARecordThatSaysSo)
{
    const std::wstring shareDir = NetworkScratchDir(L"encrypt_paths_drives");
    ASSERT_FALSE(shareDir.empty()) << "Wine serves no network share from the prefix";
    CWineDrive clsMapped(shareDir);
    ASSERT_TRUE(clsMapped.Made());
    const wchar_t chLetter = clsMapped.Drive()[0];
    enum Failure { NO_NETWORK, NO_FUNCTION };
    const struct {
        const char* pszLabel;
        Failure nFailure;
        DWORD dwError;
    } cases[] = {
        {"the network is not there", NO_NETWORK, ERROR_NO_NETWORK},
        {"mpr.dll without WNetGetUniversalNameW", NO_FUNCTION, ERROR_PROC_NOT_FOUND},
    };
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    int nCase = 0;
    std::vector<std::wstring> given;
    for (const auto& c : cases) {
        given.push_back(clsMapped.PathOf(L"untranslated" + std::to_wstring(nCase++) + L".doc"));
        {
            CSessionDrives clsDrives;
            ASSERT_TRUE(clsDrives.Installed());
            clsDrives.Map(chLetter, L"\\\\zedsrv\\share", c.nFailure == NO_NETWORK ? c.dwError : NO_ERROR);
            if (c.nFailure == NO_FUNCTION) clsDrives.HideUniversalName();
            // Under Wine the stand-in reaches the drive all the same.
            EXPECT_EQ(static_cast<IfStatus>(IFERR_SUCCESS), Encrypt(m_source, given.back())) << c.pszLabel;
        }
        EXPECT_TRUE(LogHas(ReadLog(), 'A',
                           "SUB_EncryptFile() -> the agent gets the path as given, on a drive it may not see : " +
                               Narrow(given.back()) + "(" + std::to_string(c.dwError) + ")"))
            << c.pszLabel;
    }
    ASSERT_TRUE(clsAgent.StopByEvent());
    std::vector<TakenRequest> taken = TakenRequests(clsAgent.Output());
    ASSERT_EQ(given.size(), taken.size()) << clsAgent.Output();
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(Narrow(given[i]), taken[i].target) << cases[i].pszLabel;
}

TEST_F(EncryptPathTest, ATranslatedPathThatTheSlotCannotHoldIsRefusedBeforeTheCopy)
{
    InstallAgentFiles();  // without an agent: a request that passes the checks fails after the copy
    CWineDrive clsSubst(m_dir);
    ASSERT_TRUE(clsSubst.Made());
    const std::wstring name = L"\\short.doc";
    const struct {
        size_t cchTarget;
        IfStatus dwExpected;
    } cases[] = {
        {ENC_TARGET_PATH_MAX_CHARS - name.size(), IFERR_FAILED},
        {ENC_TARGET_PATH_MAX_CHARS - name.size() + 1, IFERR_INVALID_PARAM},
        {1030, IFERR_INVALID_PARAM},  // with the name, more than a full path holds
    };
    for (const auto& c : cases) {
        CSessionDrives clsDrives;
        ASSERT_TRUE(clsDrives.Installed());
        clsDrives.Subst(clsSubst.Drive()[0], L"C:\\" + std::wstring(c.cchTarget - 3, L'a'));
        EXPECT_EQ(c.dwExpected, Encrypt(m_source, clsSubst.PathOf(name.substr(1)))) << c.cchTarget;
        EXPECT_EQ(c.dwExpected == IFERR_FAILED, Exists(m_dir + name)) << c.cchTarget << ": copied";
        DeleteFileW((m_dir + name).c_str());
    }
}

// On ReFS the 64-bit file index is not unique; the 128-bit id of FileIdInfo is. Played by
// hooks: every file has the same index, and the 128-bit id carries the real one.
CImportHook* g_pInfoHook = NULL;
CImportHook* g_pLookupHook = NULL;
enum WideIds { WIDE_IDS, NO_FUNCTION, CLASS_REFUSED };
WideIds g_nWideIds = WIDE_IDS;
const DWORD SHARED_INDEX = 0x5EED;

typedef BOOL(WINAPI* PFN_INFO)(HANDLE, BY_HANDLE_FILE_INFORMATION*);

BOOL WINAPI InfoWithOneIndex(HANDLE hFile, BY_HANDLE_FILE_INFORMATION* pInfo)
{
    if (!g_pInfoHook->Original<PFN_INFO>()(hFile, pInfo)) return FALSE;
    pInfo->nFileIndexHigh = 0;
    pInfo->nFileIndexLow = SHARED_INDEX;
    return TRUE;
}

BOOL WINAPI WideIdInfo(HANDLE hFile, int nClass, void* pBuffer, DWORD cbBuffer)
{
    const int FILE_ID_INFO_CLASS = 18;
    BY_HANDLE_FILE_INFORMATION stReal;
    if (g_nWideIds == CLASS_REFUSED || nClass != FILE_ID_INFO_CLASS || cbBuffer < 24 ||
        !g_pInfoHook->Original<PFN_INFO>()(hFile, &stReal)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The volume, then the id: its first 8 bytes the shared index, the other 8 the real one.
    BYTE* pb = static_cast<BYTE*>(pBuffer);
    const ULONGLONG ullVolume = stReal.dwVolumeSerialNumber;
    const ULONGLONG ullShared = SHARED_INDEX;
    const ULONGLONG ullReal = (static_cast<ULONGLONG>(stReal.nFileIndexHigh) << 32) | stReal.nFileIndexLow;
    memcpy(pb, &ullVolume, 8);
    memcpy(pb + 8, &ullShared, 8);
    memcpy(pb + 16, &ullReal, 8);
    return TRUE;
}

FARPROC WINAPI LookupWithWideIds(HMODULE hModule, const char* pszName)
{
    typedef FARPROC(WINAPI * PFN)(HMODULE, const char*);
    if (reinterpret_cast<ULONG_PTR>(pszName) >> 16 == 0 || strcmp(pszName, "GetFileInformationByHandleEx") != 0)
        return g_pLookupHook->Original<PFN>()(hModule, pszName);
    if (g_nWideIds == NO_FUNCTION) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(WideIdInfo));
}

TEST_F(EncryptPathTest, The128BitIdTellsApartFilesWhoseIndexesAreEqual)
{
    InstallAgentFiles();
    const std::wstring another = m_dir + L"\\another.doc", link = m_dir + L"\\hard link.doc";
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), m_source.c_str(), NULL));
    const struct {
        const char* pszLabel;
        WideIds nWide;
        const std::wstring* pDestination;
        IfStatus dwExpected;
    } cases[] = {
        {"128-bit ids, another file", WIDE_IDS, &another, IFERR_FAILED},
        {"128-bit ids, a hard link", WIDE_IDS, &link, IFERR_INVALID_PARAM},
        // Where the system gives no 128-bit id, the index decides.
        {"no GetFileInformationByHandleEx, another file", NO_FUNCTION, &another, IFERR_INVALID_PARAM},
        {"no GetFileInformationByHandleEx, a hard link", NO_FUNCTION, &link, IFERR_INVALID_PARAM},
        {"FileIdInfo refused, another file", CLASS_REFUSED, &another, IFERR_INVALID_PARAM},
    };
    for (const auto& c : cases) {
        WriteBytes(another, "another file's bytes");
        {
            CImportHook clsInfo("GetFileInformationByHandle", reinterpret_cast<void*>(InfoWithOneIndex));
            CImportHook clsLookup("GetProcAddress", reinterpret_cast<void*>(LookupWithWideIds));
            ASSERT_TRUE(clsInfo.Installed() && clsLookup.Installed());
            g_pInfoHook = &clsInfo;
            g_pLookupHook = &clsLookup;
            g_nWideIds = c.nWide;
            EXPECT_EQ(c.dwExpected, Encrypt(m_source, *c.pDestination)) << c.pszLabel;
            g_pInfoHook = g_pLookupHook = NULL;
        }
        EXPECT_EQ(SOURCE_BYTES, ReadBytes(m_source)) << c.pszLabel;
        EXPECT_EQ(c.dwExpected == IFERR_FAILED ? SOURCE_BYTES : "another file's bytes", ReadBytes(another))
            << c.pszLabel;
    }
}

// Windows lets a folder be case-sensitive, and a Unix folder under Wine is: there two names
// that differ only in case are two files. Wine would open the one that exists under either
// name, so the second is made from the Unix side.
TEST_F(EncryptPathTest, InACaseSensitiveFolderANameThatDiffersOnlyInCaseIsAnotherFile)
{
    InstallAgentFiles();
    ASSERT_TRUE(CreateDirectoryW((m_dir + L"\\sub").c_str(), NULL));
    const std::wstring upper = m_dir + L"\\MINUTES OF THE BOARD.DOC";
    // Another spelling, so that the plain comparison of the two texts does not decide.
    const std::wstring upperSpelled = m_dir + L"\\sub\\..\\MINUTES OF THE BOARD.DOC";
    EXPECT_EQ(static_cast<IfStatus>(IFERR_INVALID_PARAM), Encrypt(m_source, upperSpelled))
        << "where only one of the two exists, it is the source";

    WriteBytes(m_dir + L"\\other.tmp", "the other file's bytes");
    ASSERT_TRUE(RunUnixProgram("/bin/cp",
                               {UnixPathOf(m_dir + L"\\other.tmp"), UnixPathOf(m_dir) + "/MINUTES OF THE BOARD.DOC"},
                               [&upper] { return ReadBytes(upper) == "the other file's bytes"; }));
    ASSERT_EQ("the other file's bytes", ReadBytes(upper)) << "Wine opens the name as it is written first";
    EXPECT_EQ(static_cast<IfStatus>(IFERR_FAILED), Encrypt(m_source, upperSpelled));
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(upper)) << "copied onto the other file";
    EXPECT_EQ(SOURCE_BYTES, ReadBytes(m_source));
    WriteBytes(upper, "the other file's bytes");
    EXPECT_EQ(static_cast<IfStatus>(IFERR_FAILED), Encrypt(upper, m_dir + L"\\sub\\..\\Minutes of the board.doc"));
    EXPECT_EQ("the other file's bytes", ReadBytes(m_source)) << "swapped";
}

// Wine's CopyFileW on a full disk was seen to leave 32 KiB of a 64 KiB file and fail with
// ERROR_DISK_FULL; played here by a hook (copy_full_tmpfs.sh fills a real disk).
CImportHook* g_pCopyHook = NULL;
bool g_bAppearsFirst = false;  // another process creates the destination just before the copy

BOOL WINAPI CopyOntoFullDisk(const wchar_t* pszSource, const wchar_t* pszDestination, BOOL bFailIfExists)
{
    if (g_bAppearsFirst) WriteBytes(pszDestination, "someone else's file");
    const std::string bytes = ReadBytes(pszSource);
    const DWORD dwAttributes = GetFileAttributesW(pszSource) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    HANDLE hFile = CreateFileW(pszDestination, GENERIC_WRITE, 0, NULL, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                               dwAttributes != 0 ? dwAttributes : FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return FALSE;
    DWORD cbWritten = 0;
    WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size() / 2), &cbWritten, NULL);
    CloseHandle(hFile);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST_F(EncryptPathTest, ACopyThatFailsLeavesNothingWhereNothingWasAndNeverRemovesAFileThatWas)
{
    InstallAgentFiles();
    ASSERT_TRUE(CreateDirectoryW((m_dir + L"\\long").c_str(), NULL));
    const std::wstring readOnlySource = m_dir + L"\\read-only.doc";
    WriteBytes(readOnlySource, SOURCE_BYTES);
    ASSERT_TRUE(SetFileAttributesW(readOnlySource.c_str(), FILE_ATTRIBUTE_READONLY));
    enum Before { NOTHING, A_FILE, APPEARS };
    const struct {
        const char* pszLabel;
        const std::wstring* pSource;
        std::wstring destination;
        Before nBefore;
        DWORD dwError;  // in the log record
    } cases[] = {
        {"new destination", &m_source, m_dir + L"\\new.doc", NOTHING, ERROR_DISK_FULL},
        {"new destination of a read-only source", &readOnlySource, m_dir + L"\\new.doc", NOTHING, ERROR_DISK_FULL},
        {"new 300-character destination", &m_source, RepeatedPath(m_dir + L"\\long", 300, L".doc"), NOTHING,
         ERROR_DISK_FULL},
        {"existing destination", &m_source, m_dir + L"\\existing.doc", A_FILE, ERROR_DISK_FULL},
        {"a destination that another process makes first", &m_source, m_dir + L"\\appears.doc", APPEARS,
         ERROR_FILE_EXISTS},
    };
    for (const auto& c : cases) {
        ResetDeRuz();
        InstallAgentFiles();
        if (c.nBefore == A_FILE) WriteBytes(c.destination, "the file that was there");
        {
            CImportHook clsCopy("CopyFileW", reinterpret_cast<void*>(CopyOntoFullDisk));
            ASSERT_TRUE(clsCopy.Installed());
            g_pCopyHook = &clsCopy;
            g_bAppearsFirst = c.nBefore == APPEARS;
            EXPECT_EQ(static_cast<IfStatus>(IFERR_FAILED), Encrypt(*c.pSource, c.destination)) << c.pszLabel;
            g_bAppearsFirst = false;
            g_pCopyHook = NULL;
        }
        EXPECT_EQ(c.nBefore != NOTHING, Exists(c.destination)) << c.pszLabel;
        if (c.nBefore == APPEARS) EXPECT_EQ("someone else's file", ReadBytes(c.destination)) << c.pszLabel;
        EXPECT_TRUE(LogHas(ReadLog(), 'E',
                           "COPYFILE FAIL : " + Narrow(*c.pSource) + " -> " + Narrow(c.destination) + "(" +
                               std::to_string(c.dwError) + ")"))
            << c.pszLabel;
        SetFileAttributesW(Literal(c.destination).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Literal(c.destination).c_str());
    }
}

}  // namespace
