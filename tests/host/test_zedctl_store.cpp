// zedctl store: policy stores as the agent writes them, created and shown.
#include "support/TestEnv.h"

#include "policy/PolicyFuncs.h"
#include "support/StoreFixture.h"

#include "SharedValues.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace zedtest;

namespace {

class ZedctlStoreTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = ScratchDir(L"zedctl_store"); }

    std::wstring Create(const std::wstring& options, const std::wstring& name = L"policy.dat")
    {
        std::wstring path = m_dir + L"\\" + name;
        ProcessResult r = Zedctl(L"store create " + options + L" " + Quoted(path));
        EXPECT_EQ(0u, r.dwExitCode) << r.errors;
        EXPECT_EQ("", r.errors);
        return path;
    }

    std::wstring m_dir;
};

TEST_F(ZedctlStoreTest, CreateWritesAStoreThatTheLibraryLoads)
{
    std::wstring path = Create(L"--text \" .doc ; .XLS;;report ;\"");
    CPolicyFuncsEx clsPolicy;
    EXPECT_TRUE(clsPolicy.LoadADEPolicy(path.c_str(), 0));
    EXPECT_EQ((std::vector<std::wstring>{L".doc", L".XLS"}), ListItems(clsPolicy.GetAdeExtList()));
    EXPECT_EQ((std::vector<std::wstring>{L"report"}), ListItems(clsPolicy.GetAdeEtcList()));
}

TEST_F(ZedctlStoreTest, ShowTellsEachCheckAndTheEntriesButNeverTheKey)
{
    const std::string header = "header text is right (expected \"VelMaxII Data FileA1.0\")";
    struct Case {
        const char* pszLabel;
        const wchar_t* pszCreate;
        const wchar_t* pszShowOptions;
        DWORD dwExit;
        std::vector<std::string> lines;  // each must appear
    } cases[] = {
        {"configured key",
         L"--text \".doc; .xls;report\"",
         L"",
         0,
         {"header text:        \"VelMaxII Data FileA1.0\"", "first block offset: 72", "reserved:           0x00000000",
          header, "digest is right", "key-check mark is right", "store is valid", "extensions (2):", "  .doc", "  .xls",
          "other entries (1):", "  report"}},
        {"made with another key",
         L"--text .doc --key sesame",
         L"",
         5,
         {header, "digest is right", "key-check mark is wrong: made with another key",
          "store is not valid: no entries shown"}},
        {"shown with that key",
         L"--text .doc --key sesame",
         L"--key sesame",
         0,
         {"key-check mark is right", "store is valid", "extensions (1):", "  .doc"}},
        {"no mark",
         L"--text .doc --no-mark",
         L"",
         5,
         {"key-check mark is wrong: none, and a reader with a key requires one",
          "store is not valid: no entries shown"}},
        {"no key at all",
         L"--text \".doc;x\" --key \"\"",
         L"--key \"\"",
         0,
         {"key-check mark:     00 00 00 00 00 00 00 00", "key-check mark is right: none, and no key", "store is valid",
          "extensions (1):", "other entries (1):", "  x"}},
        {"marked, shown without a key",
         L"--text .doc",
         L"--key \"\"",
         5,
         {"key-check mark is wrong: present, but no key"}},
    };
    for (const Case& c : cases) {
        std::wstring path = Create(c.pszCreate);
        ProcessResult r = Zedctl(L"store show " + Quoted(path) + L" " + c.pszShowOptions);
        EXPECT_EQ(c.dwExit, r.dwExitCode) << c.pszLabel << ": " << r.errors;
        EXPECT_EQ("", r.errors) << c.pszLabel;
        for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(r.output, line)) << c.pszLabel << ": " << line;
        EXPECT_EQ(std::string::npos, r.output.find(ZED_ADE_STORE_KEY)) << c.pszLabel;
        EXPECT_EQ(std::string::npos, r.output.find("sesame")) << c.pszLabel;
        // The mark's bytes in the order the file holds them at offset 64, as the documents dump them.
        std::string stored = ReadBytes(path).substr(64, 8), mark = "key-check mark:     ";
        for (size_t i = 0; i < stored.size(); ++i) {
            char szByte[4];
            snprintf(szByte, sizeof(szByte), i == 0 ? "%02X" : " %02X", static_cast<unsigned char>(stored[i]));
            mark += szByte;
        }
        EXPECT_TRUE(HasLine(r.output, mark)) << c.pszLabel << ": " << mark << " in " << r.output;
    }
}

TEST_F(ZedctlStoreTest, ShowFindsWhatIsWrongAndNeverChangesTheFile)
{
    std::string image = ReadBytes(Create(L"--text .doc"));
    struct Case {
        const char* pszLabel;
        size_t ofs;
        DWORD dwValue;
        bool bFixDigest;
        std::string line;
    } cases[] = {
        {"block changed", SS_OFS_CONTENT, 0x12345678, false, "digest is wrong"},
        {"header text changed", 0, 0x58585858, false, "header text is wrong (expected \"VelMaxII Data FileA1.0\")"},
        // A block the reader cannot reach makes it delete the store: show reads a copy.
        {"block unreachable", SS_OFS_FIRST_BLOCK, 0x90000000, true, "store is valid"},
    };
    for (const Case& c : cases) {
        std::string edited = image;
        SetField(&edited, c.ofs, c.dwValue);
        if (c.bFixDigest) FixDigest(&edited);
        std::wstring path = m_dir + L"\\edited.dat";
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteBytes(path, edited);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
        DWORD dwAttributes = GetFileAttributesW(path.c_str());
        ProcessResult r = Zedctl(L"store show " + Quoted(path));
        EXPECT_EQ(5u, r.dwExitCode) << c.pszLabel;
        EXPECT_TRUE(HasLine(r.output, c.line)) << c.pszLabel << ": " << r.output;
        EXPECT_EQ(edited, ReadBytes(path)) << c.pszLabel;
        EXPECT_EQ(dwAttributes, GetFileAttributesW(path.c_str())) << c.pszLabel << ": still read-only";
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(ZedctlStoreTest, WrongArgumentsAndFailuresGiveOneErrorLine)
{
    std::wstring shortFile = m_dir + L"\\short.dat";
    WriteBytes(shortFile, std::string(71, 's'));
    struct Case {
        std::wstring args;
        DWORD dwExit;
    } cases[] = {
        {L"store", 64},
        {L"store list", 64},
        {L"store show", 64},
        {L"store show a.dat b.dat", 64},
        {L"store show a.dat --key", 64},
        {L"store show a.dat --frob", 64},
        {L"store show a.dat --key \"caf\u00e9\"", 64},
        {L"store create " + Quoted(m_dir + L"\\x.dat"), 64},
        {L"store create --text .doc", 64},
        {L"store create --text", 64},
        {L"store show " + Quoted(m_dir + L"\\missing.dat"), 5},
        {L"store show " + Quoted(shortFile), 5},
        {L"store show " + Quoted(m_dir), 5},
        {L"store create --text .doc " + Quoted(m_dir + L"\\no\\such\\folder.dat"), 5},
        {L"lockname extra", 64},
    };
    for (const Case& c : cases) {
        ProcessResult r = Zedctl(c.args);
        std::string label = Narrow(c.args);
        EXPECT_EQ(c.dwExit, r.dwExitCode) << label;
        EXPECT_EQ("", r.output) << label;
        ExpectOneErrorLine(r, label);
    }
}

}  // namespace
