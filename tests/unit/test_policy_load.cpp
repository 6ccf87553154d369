// Loading the ADE policy: stores written as the agent writes them, the splitting of their
// text into the two lists, and what a failed load leaves behind.
#include "policy/PolicyFuncs.h"
#include "policy/PolicyStoreWriter.h"
#include "store/SecureStoreWriter.h"
#include "support/HeapUsage.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "SharedValues.h"

#include <gtest/gtest.h>

using namespace zedtest;

namespace {

// The tests write policy stores to a scratch file, load them through CPolicyFuncsEx and compare
// the resulting extension list and list of other entries with what the text should give. Stores
// come either from the agent's writer or from StoreImage, whose bytes a test can damage before the
// load. The fixture keeps one path and one policy object per test, so a second load in a test
// meets the lists of the first. The last tests leave the store aside and drive the tokenizer, the
// trimming and the list class directly.
typedef std::vector<std::wstring> Items;

class PolicyLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        m_path = ScratchDir(L"policy_load") + L"\\cachePolADE.dat";
    }
    void TearDown() override
    {
        // Windows refuses to overwrite or delete a read-only file, and some tests leave the store
        // that way. Where the store is already gone the call just fails, which does no harm.
        SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ResetDeRuz();
    }

    // The text's characters, embedded NULs included, as an encrypted and marked block. No
    // policy lock exists here: the load goes on without one.
    BOOL LoadText(const std::wstring& text)
    {
        return LoadImage(StoreImage(Utf16Bytes(text), ZED_ADE_STORE_KEY, SSW_MARK | SSW_ENCRYPT));
    }
    // Takes the raw bytes so that a test can load a damaged image. The result is that of the load
    // alone; the lists are read afterwards through Ext() and Etc().
    BOOL LoadImage(const std::string& image)
    {
        WriteBytes(m_path, image);
        return m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0);
    }
    Items Ext() const { return ListItems(m_clsPolicy.GetAdeExtList()); }
    Items Etc() const { return ListItems(m_clsPolicy.GetAdeEtcList()); }
    // Any failure to read the attributes counts as a missing file.
    bool Exists() const { return GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::wstring m_path;
    CPolicyFuncsEx m_clsPolicy;
};

TEST_F(PolicyLoadTest, SplitsTheTextIntoExtensionsAndOtherEntries)
{
    const std::wstring x300(300, L'x');
    // With one blank behind it this makes exactly 259 characters, so the cut falls right after the
    // blank and the trim has to run once more after the cut.
    const std::wstring a258(258, L'a');
    // An entry is trimmed before its first character is looked at: " .abc" is an extension, while
    // "x.abc" is not, as its dot comes later. Blank entries vanish, but duplicates and letter case
    // are kept. Leading blanks do not count towards the 259 characters, so "   ." and 300 x give
    // the dot and 258 x. The texts with a NUL inside state their length, 9 and 5, because a string
    // built from the pointer alone would end at the NUL.
    struct Case {
        std::wstring text;
        Items ext;
        Items etc;
    } cases[] = {
        {L" .doc ; .XLS;;report ;", {L".doc", L".XLS"}, {L"report"}},
        {L" ; ;;\t;\r\n; ", {}, {}},
        {L".", {L"."}, {}},
        {L" .abc;x.abc", {L".abc"}, {L"x.abc"}},
        {L".pdf;.PDF;.pdf", {L".pdf", L".PDF", L".pdf"}, {}},
        {L"\t.doc\r\n;\v.xls\f", {L".doc", L".xls"}, {}},
        {L"a b ; . c", {L". c"}, {L"a b"}},
        {x300, {}, {x300.substr(0, 259)}},
        {L"   ." + x300 + L"  ;.z", {(L"." + x300).substr(0, 259), L".z"}, {}},
        {a258 + L" bbb", {}, {a258}},  // cut at 259 characters, then the blank at the end goes
        {std::wstring(9000, L'y') + L";.k", {L".k"}, {std::wstring(259, L'y')}},
        {std::wstring(L".doc\0.xls", 9), {L".doc"}, {}},
        {std::wstring(L"\0.doc", 5), {}, {}},
    };
    // One policy object serves all the cases, so an entry left over from the case before would
    // show up here.
    for (const Case& c : cases) {
        // Forty characters keep the failure message short for the text of more than 9000.
        std::string label = Narrow(c.text.substr(0, 40));
        EXPECT_TRUE(LoadText(c.text)) << label;
        EXPECT_EQ(c.ext, Ext()) << label;
        EXPECT_EQ(c.etc, Etc()) << label;
    }

    // The agent's writer ends the text with a NUL, so an empty policy is still a block.
    ASSERT_TRUE(WritePolicyStore(m_path.c_str(), L"", ZED_ADE_STORE_KEY, TRUE));
    // This load succeeds with two empty lists, unlike a block of length 0, which makes the load
    // fail.
    EXPECT_TRUE(m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0));
    EXPECT_EQ(Items(), Ext());
    EXPECT_EQ(Items(), Etc());
}

TEST_F(PolicyLoadTest, OddByteCountEndsInTheLowHalfOfACharacter)
{
    // A plain block (its length is no multiple of 8) of ".doc;.ab" and the single byte 'c'.
    std::string image = StoreImage(Utf16Bytes(L".doc;.ab") + "c", ZED_ADE_STORE_KEY, SSW_MARK);
    // The block has 17 bytes: eight characters of two bytes and the single 'c'. That byte becomes
    // the low half of a ninth character whose high half is zero, so ".ab" ends up as ".abc".
    EXPECT_TRUE(LoadImage(image));
    EXPECT_EQ(Items({L".doc", L".abc"}), Ext());

    // An encrypted block always holds whole characters; its zero padding ends the text.
    image = StoreImage(Utf16Bytes(L".doc;.xl"), ZED_ADE_STORE_KEY, SSW_MARK | SSW_ENCRYPT);
    EXPECT_TRUE(LoadImage(image));
    EXPECT_EQ(Items({L".doc", L".xl"}), Ext());
}

TEST_F(PolicyLoadTest, OnlyTheLastLoadCountsAndAFailedOneEmptiesBothLists)
{
    ASSERT_TRUE(LoadText(L".doc;first"));
    ASSERT_TRUE(LoadText(L".xls;second"));
    // Only the second text's entries are there: a load replaces the lists and does not add to
    // them.
    EXPECT_EQ(Items({L".xls"}), Ext());
    EXPECT_EQ(Items({L"second"}), Etc());

    std::string broken = ReadBytes(m_path);
    // Flipping a bit changes the byte whatever its value was, so the image is sure to differ from
    // the valid one.
    broken[broken.size() - 1] ^= 0x40;
    struct Failure {
        const char* pszLabel;
        std::string image;  // empty: no file at all
    } failures[] = {
        {"digest broken", broken},
        {"no file", ""},
        {"empty file", std::string()},
        {"block length 0", StoreImage("", ZED_ADE_STORE_KEY, SSW_MARK)},
        {"no mark", StoreImage(Utf16Bytes(L".x"), ZED_ADE_STORE_KEY, SSW_ENCRYPT)},
        {"another key", StoreImage(Utf16Bytes(L".x"), "other", SSW_MARK | SSW_ENCRYPT)},
    };
    for (const Failure& f : failures) {
        // Both lists must hold something before the failing load, or finding them empty afterwards
        // would prove nothing.
        ASSERT_TRUE(LoadText(L".doc;report"));
        DeleteFileW(m_path.c_str());
        // The label decides, not the image: "empty file" has an empty image too, but gets a file
        // of zero bytes.
        if (std::string(f.pszLabel) != "no file") WriteBytes(m_path, f.image);
        EXPECT_FALSE(m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0)) << f.pszLabel;
        EXPECT_EQ(Items(), Ext()) << f.pszLabel;
        EXPECT_EQ(Items(), Etc()) << f.pszLabel;
    }
}

TEST_F(PolicyLoadTest, ReadOnlyStoreLosesTheAttributeOnlyWhenItFailsValidation)
{
    ASSERT_TRUE(WritePolicyStore(m_path.c_str(), L".doc", ZED_ADE_STORE_KEY, TRUE));
    std::string image = ReadBytes(m_path);

    // First half: a valid store loads while read-only and keeps the attribute.
    SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0));
    EXPECT_EQ(FILE_ATTRIBUTE_READONLY, GetFileAttributesW(m_path.c_str()) & FILE_ATTRIBUTE_READONLY);

    image[image.size() - 1] ^= 1;
    // The attribute has to go before the damaged image can be written over the file, and is set
    // again so that the load meets a read-only store.
    SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteBytes(m_path, image);
    SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0));
    DWORD dwAttributes = GetFileAttributesW(m_path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the read-only bit included, so a missing file
    // must be ruled out before that bit is tested.
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, dwAttributes) << "the store stays";
    EXPECT_EQ(0u, dwAttributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(image, ReadBytes(m_path));
}

TEST_F(PolicyLoadTest, UnreachableBlockDeletesTheStoreEvenWhenReadOnly)
{
    ASSERT_TRUE(WritePolicyStore(m_path.c_str(), L".doc", ZED_ADE_STORE_KEY, TRUE));
    std::string image = ReadBytes(m_path);
    // The offset lies more than 2 GB into a tiny file, and is negative if taken as a signed 32-bit
    // number. Validation still passes, so the load fails only when it goes for the block.
    SetField(&image, SS_OFS_FIRST_BLOCK, 0x90000000);  // not covered by the digest
    WriteBytes(m_path, image);
    SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(m_clsPolicy.LoadADEPolicy(m_path.c_str(), 0));
    // A store that fails validation stays on disk, but one whose block cannot be reached is
    // removed. DeleteFileW refuses read-only files, so the attribute must not stop the removal.
    EXPECT_FALSE(Exists());
}

TEST_F(PolicyLoadTest, DefaultPathIsTheAgentsStoreInThePolicyFolder)
{
    wchar_t szPath[MAX_PATH];
    ASSERT_TRUE(m_clsPolicy.GetAdePolicyPath(szPath));
    // Windows paths ignore case, so the comparison does too.
    EXPECT_EQ(0, _wcsicmp((PolicyDir() + L"\\PolADE.dat").c_str(), szPath)) << Narrow(szPath);
    EXPECT_FALSE(m_clsPolicy.GetAdePolicyPath(NULL));

    // A null path stands for the default store. The failure here shows that the later success
    // comes from the file written in between.
    EXPECT_FALSE(m_clsPolicy.LoadADEPolicy(NULL, 0)) << "no store yet";
    ASSERT_TRUE(WritePolicyStore(szPath, L".ppt;agent", ZED_ADE_STORE_KEY, TRUE));
    EXPECT_TRUE(m_clsPolicy.LoadADEPolicy(NULL, 0));
    EXPECT_EQ(Items({L".ppt"}), Ext());
    EXPECT_EQ(Items({L"agent"}), Etc());
}

TEST_F(PolicyLoadTest, OverLongPathFailsWithoutTouchingTheFileItsCutWouldName)
{
    std::wstring longPath = RepeatedPath(ScratchDir(L"policy_load_long"), 280, L".dat");
    // MAX_PATH counts the terminator, so a path cut to fit such a buffer keeps 259 characters. A
    // store is put at just that name as a decoy.
    std::wstring cutPath = longPath.substr(0, MAX_PATH - 1);
    ASSERT_TRUE(WritePolicyStore(cutPath.c_str(), L".doc", ZED_ADE_STORE_KEY, TRUE));
    std::string image = ReadBytes(cutPath);
    SetField(&image, SS_OFS_FIRST_BLOCK, 0x90000000);  // a read of it would delete it
    WriteBytes(cutPath, image);

    EXPECT_FALSE(m_clsPolicy.LoadADEPolicy(longPath.c_str(), 0));
    EXPECT_EQ(image, ReadBytes(cutPath));
}

// A separator ends a token even when nothing precedes it, but nothing after the last separator is
// no token: ";;a;" gives "", "" and "a", and ";" gives a single "". Dropping the empty ones is
// left to the caller.
TEST(PolicyTokens, NextTokenYieldsEmptyTokensAndEndsOnlyWithTheText)
{
    struct Case {
        const wchar_t* pszText;
        const wchar_t* pszSeparators;
        BOOL bTrim;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L";;a;", L";", TRUE, {L"", L"", L"a"}},
        {L"a", L";", TRUE, {L"a"}},
        {L"", L";", TRUE, {}},
        {L";", L";", TRUE, {L""}},
        {L" a ; b", L";", TRUE, {L"a", L"b"}},
        {L" a ; b", L";", FALSE, {L" a ", L" b"}},
        {L"a,b;c", L",;", TRUE, {L"a", L"b", L"c"}},
    };
    for (const Case& c : cases) {
        StrTokenizer stTokenizer = {};
        stTokenizer.pszCurrent = c.pszText;
        stTokenizer.bTrim = c.bTrim;
        wcscpy(stTokenizer.szSeparators, c.pszSeparators);
        std::vector<std::wstring> tokens;
        const wchar_t* pszToken;
        // The longest case has three tokens; the limit of ten keeps a tokenizer that never reaches
        // the end from hanging the test.
        while ((pszToken = CPolicyFuncsEx::NextToken(&stTokenizer)) != NULL && tokens.size() < 10)
            tokens.push_back(pszToken);
        EXPECT_EQ(c.tokens, tokens) << Narrow(c.pszText);
    }
    EXPECT_EQ(nullptr, CPolicyFuncsEx::NextToken(NULL));

    // A run longer than the token buffer yields its first 8191 characters.
    std::wstring run(TOKENIZER_TOKEN_CCH + 100, L'r');
    StrTokenizer stTokenizer = {};
    stTokenizer.pszCurrent = run.c_str();
    wcscpy(stTokenizer.szSeparators, L";");
    EXPECT_EQ(std::wstring(TOKENIZER_TOKEN_CCH - 1, L'r'), CPolicyFuncsEx::NextToken(&stTokenizer));
    // The 101 characters that did not fit are skipped and do not come back as a second token.
    EXPECT_EQ(nullptr, CPolicyFuncsEx::NextToken(&stTokenizer));
}

TEST(PolicyTokens, TrimWhitespaceStaysWithinItsBuffer)
{
    struct Case {
        std::wstring text;
        int nMaxLen;
        std::wstring trimmed;
    } cases[] = {
        {L" ab ", 10, L"ab"},
        {L"\t\r\n", 10, L""},
        {L"ab", 10, L"ab"},
        {L"", 10, L""},
        {L"  a b  ", 10, L"a b"},
        // Only 4 characters are looked at: the rest is not moved up.
        {L" abcdef", 4, L"abc"},
        {L"abc  ", 4, L"abc"},
    };
    for (const Case& c : cases) {
        std::vector<wchar_t> buf(c.text.begin(), c.text.end());
        buf.push_back(L'\0');
        // Four guard characters follow the terminator, and the last of them is checked after the
        // call.
        buf.resize(buf.size() + 4, L'#');
        size_t cchBuf = buf.size();
        int cch = CPolicyFuncsEx::TrimWhitespace(buf.data(), c.nMaxLen);
        EXPECT_EQ(c.trimmed, std::wstring(buf.data())) << Narrow(c.text);
        EXPECT_EQ(static_cast<int>(c.trimmed.size()), cch) << Narrow(c.text);
        EXPECT_EQ(L'#', buf[cchBuf - 1]) << Narrow(c.text);
    }
    wchar_t sz[] = L" x ";
    EXPECT_EQ(0, CPolicyFuncsEx::TrimWhitespace(sz, 0));
    EXPECT_EQ(std::wstring(L" x "), sz) << "no room: untouched";
    EXPECT_EQ(0, CPolicyFuncsEx::TrimWhitespace(NULL, 10));
}

TEST_F(PolicyLoadTest, ListsHoldAFewTimesTheirTextNotANodePerEntry)
{
    // 1 MB of ".;": the most entries a text of that size can give.
    const size_t cbText = 1024 * 1024;
    std::wstring text;
    // With two bytes to a character, 1 MB is 524288 characters, or 262144 entries of ".;".
    for (size_t i = 0; i < cbText / sizeof(wchar_t) / 2; ++i) text += L".;";
    WriteBytes(m_path, StoreImage(Utf16Bytes(text), ZED_ADE_STORE_KEY, SSW_MARK | SSW_ENCRYPT));
    const size_t cEntries = text.size() / 2;

    // Taken once the text exists, so that the text is not counted. A fresh policy object is used
    // so that its lists grow from nothing within the measured span.
    const SIZE_T cbBefore = HeapBytesInUse();
    CPolicyFuncsEx clsPolicy;
    ASSERT_TRUE(clsPolicy.LoadADEPolicy(m_path.c_str(), 0));
    const SIZE_T cbHeld = HeapBytesInUse() - cbBefore;
    ASSERT_EQ(cEntries, clsPolicy.GetAdeExtList().GetCount());
    EXPECT_EQ(0u, clsPolicy.GetAdeEtcList().GetCount());
    // At least every entry's own characters and terminator, which shows the accounting
    // sees the lists; at most four times the text and a small constant.
    EXPECT_GE(cbHeld, cEntries * 2 * sizeof(wchar_t));
    // Four times the text is 16 bytes for each of the 262144 entries, too little for a separate
    // heap block with links per entry.
    EXPECT_LE(cbHeld, 4 * cbText + 64 * 1024);
}

TEST(PolicyItems, AppendKeepsTheOrderAndCutsLongTextsAcrossGrowths)
{
    CPolicyList clsList;
    EXPECT_EQ(nullptr, clsList.First());
    EXPECT_TRUE(clsList.Append(L"first"));
    // A null text is stored as an empty entry and counts like the others; the list does not drop
    // empty entries.
    EXPECT_TRUE(clsList.Append(NULL));
    EXPECT_TRUE(clsList.Append(std::wstring(400, L'l').c_str()));
    Items expected = {L"first", L"", std::wstring(POLICY_ENTRY_MAX_CCH, L'l')};
    // Enough entries of every length to make the block grow many times over.
    for (int i = 0; i < 3000; ++i) {
        // The lengths run from 1 to 300 characters, so entries on both sides of the cut are mixed.
        std::wstring entry = L"e" + std::wstring(static_cast<size_t>(i % 300), L'x');
        EXPECT_TRUE(clsList.Append(entry.c_str()));
        expected.push_back(entry.substr(0, POLICY_ENTRY_MAX_CCH));
    }
    EXPECT_EQ(expected, ListItems(clsList));
    EXPECT_EQ(expected.size(), clsList.GetCount());
    // Room made beforehand and given back afterwards changes no entry.
    EXPECT_TRUE(clsList.Reserve(clsList.GetTextChars() + 5000));
    EXPECT_TRUE(clsList.Append(L"reserved"));
    expected.push_back(L"reserved");
    clsList.ShrinkToFit();
    EXPECT_EQ(expected, ListItems(clsList));
    // After the shrink no spare room can be relied on, so this append has to grow the block again
    // without losing an entry.
    EXPECT_TRUE(clsList.Append(L"after"));
    expected.push_back(L"after");
    EXPECT_EQ(expected, ListItems(clsList));
    clsList.Clear();
    EXPECT_EQ(0u, clsList.GetCount());
    EXPECT_EQ(nullptr, clsList.First());
    EXPECT_TRUE(clsList.Append(L"again"));
    EXPECT_EQ(Items({L"again"}), ListItems(clsList));
    CPolicyList clsEmpty;
    EXPECT_TRUE(clsEmpty.Reserve(100));
    clsEmpty.ShrinkToFit();
    // Room alone is no entry: the list is still empty after Reserve and ShrinkToFit.
    EXPECT_EQ(nullptr, clsEmpty.First());
    EXPECT_EQ(0u, clsEmpty.GetTextChars());
}

}  // namespace
