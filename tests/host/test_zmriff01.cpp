// zmrIFF01 through the built DLL: which files count as protected, and which cannot be read.
#include "common/Handles.h"
#include "support/DrmHeaders.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <gtest/gtest.h>

#include <string>

using namespace zedtest;

namespace {

const std::string ZEMRA_HEADER = "<## ZEMRA DRM FILE - VER1.00 ##>";

class Iff01Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        ASSERT_TRUE(m_dll.Load());
        m_dir = ScratchDir(L"iff01");
    }
    void TearDown() override { ResetDeRuz(); }

    int Check(const std::wstring& path) { return m_dll.pfnIFF01(path.c_str()); }

    // Writes the bytes to a file of the scratch folder and checks it.
    int CheckBytes(const std::string& bytes, const std::wstring& name = L"sample.doc")
    {
        std::wstring path = m_dir + L"\\" + name;
        WriteBytes(path, bytes);
        return Check(path);
    }

    ZedDll m_dll;
    std::wstring m_dir;
};

TEST_F(Iff01Test, EveryKnownHeaderCounts)
{
    for (const DrmHeader& h : KnownDrmHeaders()) {
        EXPECT_EQ(1, CheckBytes(PadTo(h.bytes, 43))) << h.pszName << ", 43 bytes";
        EXPECT_EQ(1, CheckBytes(PadTo(h.bytes, 70000))) << h.pszName << ", 70000 bytes";
    }
}

TEST_F(Iff01Test, NearMissesDoNotCount)
{
    // Every byte of a signature counts: its first and its last one changed.
    for (const DrmHeader& h : KnownDrmHeaders()) {
        for (size_t i : {static_cast<size_t>(0), h.bytes.size() - 1}) {
            std::string bytes = h.bytes;
            bytes[i] ^= 0x01;
            EXPECT_EQ(0, CheckBytes(PadTo(bytes, 43))) << h.pszName << ", byte " << i;
        }
    }

    const std::string markAny = KnownDrmHeaders()[7].bytes;
    ASSERT_EQ(39u, markAny.size());
    for (size_t i = 23; i < markAny.size(); ++i) {  // each byte after "<MARKANY_DOCUMENTSAFER>", the zero one too
        std::string bytes = markAny;
        bytes[i] ^= 0x01;
        EXPECT_EQ(0, CheckBytes(PadTo(bytes, 43))) << "MarkAny tail byte " << i - 23;
    }

    const struct {
        const char* pszLabel;
        std::string bytes;
    } cases[] = {
        {"SECU-DRM, one hyphen fewer", "<!-- INCOPS SECU-DRM - Ver 1.0 " + std::string(10, '-') + ">"},
        {"SECU-FILE, one hyphen fewer", "<!-- INCOPS SECU-FILE - Ver 1.1 " + std::string(9, '-') + ">"},
        {"lower-case kd_ixsee", "kd_ixsee"},
        {"lower-case mz_sxkle", "mz_sxkle"},
        {"header one byte late", " " + ZEMRA_HEADER},
    };
    for (const auto& c : cases) EXPECT_EQ(0, CheckBytes(PadTo(c.bytes, 43))) << c.pszLabel;
}

TEST_F(Iff01Test, HeaderNeedsAFileOf43Bytes)
{
    EXPECT_EQ(0, CheckBytes(PadTo(ZEMRA_HEADER, 42)));
    EXPECT_EQ(1, CheckBytes(PadTo(ZEMRA_HEADER, 43)));
    EXPECT_EQ(0, CheckBytes(""));
}

TEST_F(Iff01Test, MailStoresAreSkippedByTheirExtensionOnly)
{
    const std::string header = PadTo(ZEMRA_HEADER, 64);
    CreateDirectoryW((m_dir + L"\\store.PST").c_str(), NULL);
    const struct {
        const wchar_t* pszName;
        int nExpected;
    } cases[] = {
        {L"mail.PST", 0},
        {L"mail.pst", 0},
        {L"mail.PsT", 0},
        {L"a.b.pSt", 0},
        {L"mail.pst2", 1},
        {L"mail.ost", 1},
        {L"mailPST", 1},
        {L"store.PST\\protected", 1},  // the last dot belongs to the folder
        {L"store.PST\\protected.doc", 1},
        {L"store.PST\\inner.pst", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.nExpected, CheckBytes(header, c.pszName)) << Narrow(c.pszName);
}

TEST_F(Iff01Test, NothingToReadGivesZero)
{
    EXPECT_EQ(0, m_dll.pfnIFF01(NULL));
    EXPECT_EQ(0, Check(L""));
    EXPECT_EQ(0, Check(m_dir + L"\\missing.doc"));
    EXPECT_EQ(0, Check(m_dir));  // a folder
}

TEST_F(Iff01Test, FileHeldByAnotherOpenThatDoesNotShareWithTheRecognition)
{
    std::wstring path = m_dir + L"\\held.doc";
    WriteBytes(path, PadTo(ZEMRA_HEADER, 64));
    const DWORD dwShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const struct {
        const char* pszLabel;
        DWORD dwAccess;
        DWORD dwShare;
        int nExpected;
    } cases[] = {
        {"read and write, shared with all", GENERIC_READ | GENERIC_WRITE, dwShareAll, 1},
        {"read, no sharing", GENERIC_READ, 0, 0},
        {"read, reading not shared", GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0},
        {"delete access, shared with all", DELETE, dwShareAll, 0},  // the recognition does not share deletion
    };
    for (const auto& c : cases) {
        CHandle hHolder(CreateFileW(path.c_str(), c.dwAccess, c.dwShare, NULL, OPEN_EXISTING, 0, NULL));
        ASSERT_TRUE(hHolder.Holds()) << c.pszLabel;
        EXPECT_EQ(c.nExpected, Check(path)) << c.pszLabel;
    }
    EXPECT_EQ(1, Check(path));
}

TEST_F(Iff01Test, LongPathsGiveTheAnswerOfAShortOne)
{
    // Wine reaches these paths in the ordinary form; where a platform does not, the
    // attribute test and the open retry the "\\?\" form (unit/test_iff01_long_paths.cpp).
    // Where a path is reachable at all, the header is found.
    for (size_t cch : {259u, 260u, 515u, 516u, 520u}) {
        std::wstring path = RepeatedPath(m_dir, cch, L".doc");
        ASSERT_EQ(cch, path.size());
        WriteBytes(Literal(path), PadTo(ZEMRA_HEADER, 64));
        bool bVisible = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (cch < MAX_PATH) {
            EXPECT_TRUE(bVisible);
        }
        EXPECT_EQ(bVisible ? 1 : 0, Check(path)) << cch << " characters";
    }
}

}  // namespace
