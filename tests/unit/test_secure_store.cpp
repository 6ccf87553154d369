// The secure store reader against store files made by the writer and edited byte by byte.
#include "store/SecureStore.h"
#include "store/Blowfish.h"
#include "store/Md5.h"
#include "store/SecureStoreWriter.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "SharedValues.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace zedtest;

namespace {

const char* const KEY = ZED_ADE_STORE_KEY;
// The full form of a store: a mark made from the key, and content encrypted with it. SSW_MARK or
// SSW_ENCRYPT alone gives the half forms some cases need.
const DWORD MARKED = SSW_MARK | SSW_ENCRYPT;
const size_t GUARD_BYTES = 32;
// Lies outside ASCII, so the letters made by Bytes cannot be mistaken for an untouched byte.
const unsigned char GUARD = 0xA5;

// The letters depend on the position and start over after 26, so missing, shifted or swapped bytes
// show in a comparison: Bytes(3, 'k') is klm.
std::string Bytes(size_t cb, char chFirst = 'a')
{
    std::string s;
    for (size_t i = 0; i < cb; ++i) s.push_back(static_cast<char>(chFirst + i % 26));
    return s;
}

// A caller's buffer with guard bytes on both sides, all of it filled with GUARD at first.
struct CGuardedBuffer {
    // For a capacity of 10 the array has 74 bytes: guards at 0 to 31, the buffer at 32 to 41,
    // guards at 42 to 73.
    explicit CGuardedBuffer(size_t cbCap) : m_cbCap(cbCap), m_bytes(cbCap + 2 * GUARD_BYTES, GUARD) {}
    BYTE* Data() { return reinterpret_cast<BYTE*>(m_bytes.data()) + GUARD_BYTES; }
    std::string Delivered(int cb) const { return std::string(m_bytes.data() + GUARD_BYTES, static_cast<size_t>(cb)); }
    bool GuardsIntact() const { return Untouched(0, GUARD_BYTES) && Untouched(GUARD_BYTES + m_cbCap, GUARD_BYTES); }
    bool AllUntouched() const { return Untouched(0, m_bytes.size()); }
    // The offset counts from the start of the whole array, not from Data(), so callers add
    // GUARD_BYTES. The cast is needed where char is signed: 0xA5 would read as -91 and never equal
    // 165.
    bool Untouched(size_t ofs, size_t cb) const
    {
        for (size_t i = ofs; i < ofs + cb; ++i)
            if (static_cast<unsigned char>(m_bytes[i]) != GUARD) return false;
        return true;
    }

    size_t m_cbCap;
    std::vector<char> m_bytes;
};

class SecureStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();  // the dump folder receives the store's alerts
        m_path = ScratchDir(L"secure_store") + L"\\store.dat";
    }
    void TearDown() override { ResetDeRuz(); }

    // Gives the store its path, expected header text and key. pszKey may be null or empty, which
    // both mean no key.
    void Configure(CSecureStore* pclsStore, const char* pszKey)
    {
        pclsStore->SetStorePath(m_path.c_str());
        pclsStore->SetHeaderText(AdeHeaderText().c_str());
        pclsStore->SetKey(pszKey);
    }

    // Uses a new store object each time, so no key or path carries over. The file stays behind for
    // the caller to check whether it was changed or deleted.
    BOOL ValidateImage(const std::string& image, const char* pszKey)
    {
        WriteBytes(m_path, image);
        CSecureStore clsStore;
        Configure(&clsStore, pszKey);
        return clsStore.Validate();
    }

    bool Exists() const { return GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    struct SRead {
        BOOL bResult = FALSE;
        int cb = -1;
        std::string delivered;
    };
    // Validates the image (which must pass) and reads its block into a guarded buffer.
    SRead ValidateAndRead(const std::string& image, const char* pszKey, CGuardedBuffer* pBuffer)
    {
        SRead stRead;
        WriteBytes(m_path, image);
        CSecureStore clsStore;
        Configure(&clsStore, pszKey);
        // EXPECT and not ASSERT, because this function returns a value and ASSERT works only in
        // void functions.
        EXPECT_TRUE(clsStore.Validate());
        // Goes in as the room in the buffer and comes back as the number of bytes delivered.
        stRead.cb = static_cast<int>(pBuffer->m_cbCap);
        stRead.bResult = clsStore.ReadBlock(pBuffer->Data(), &stRead.cb);
        if (stRead.cb > 0) stRead.delivered = pBuffer->Delivered(stRead.cb);
        EXPECT_TRUE(pBuffer->GuardsIntact());
        return stRead;
    }

    std::wstring m_path;
};

// The images in the table differ only in their header text, so the text alone decides the result.
TEST_F(SecureStoreTest, HeaderTextIgnoresTheCaseOfAsciiLettersOnly)
{
    struct Case {
        const wchar_t* pszHeader;
        BOOL bValid;
    } cases[] = {
        {L"VelMaxII Data FileA1.0", TRUE},   {L"VELMAXII DATA FILEA1.0", TRUE},  {L"velmaxii data filea1.0", TRUE},
        {L"VelMaxII Data FileA1.1", FALSE},  {L"VelMaxII Data FileA1.", FALSE},  {L"VelMaxII Data FileA1.0 ", FALSE},
        {L" VelMaxII Data FileA1.0", FALSE}, {L"VelMaxII_Data_FileA1.0", FALSE}, {L"", FALSE},
    };
    for (const Case& c : cases) {
        std::string image = StoreImage(Bytes(16), KEY, MARKED, c.pszHeader);
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(c.bValid, ValidateImage(image, KEY)) << Narrow(c.pszHeader);
    }

    std::string image = StoreImage(Bytes(16), KEY, MARKED);
    std::string behindNul = image;
    // No new digest is needed after these edits, as it does not cover the header.
    for (size_t i = AdeHeaderText().size() + 1; i < SECURE_STORE_HEADER_TEXT_BYTES; ++i) behindNul[i] = 'x';
    EXPECT_TRUE(ValidateImage(behindNul, KEY)) << "bytes behind the NUL are not examined";

    std::string noNul = image;
    memset(&noNul[0], 'A', SECURE_STORE_HEADER_TEXT_BYTES);  // 40 letters and no terminator
    EXPECT_FALSE(ValidateImage(noNul, KEY));
}

TEST_F(SecureStoreTest, FileShorterThanAHeaderFailsAndStays)
{
    std::string image = StoreImage(Bytes(16), KEY, MARKED);
    // An empty file, one byte, the end of the header text and one byte short of the 72-byte
    // header.
    for (size_t cb : {0u, 1u, 40u, 71u}) {
        std::string part = image.substr(0, cb);
        EXPECT_FALSE(ValidateImage(part, KEY)) << cb;
        EXPECT_EQ(part, ReadBytes(m_path)) << cb;
        EXPECT_TRUE(Exists()) << cb;
    }
    EXPECT_FALSE(ValidateImage(image.substr(0, SECURE_STORE_HEADER_BYTES), KEY)) << "the digest covers the blocks";
    DeleteFileW(m_path.c_str());
    CSecureStore clsStore;
    Configure(&clsStore, KEY);
    EXPECT_FALSE(clsStore.Validate()) << "no file";
}

TEST_F(SecureStoreTest, DigestCoversEveryByteFromOffset72AndNothingOfTheHeader)
{
    const std::string image = StoreImage(Bytes(40), KEY, MARKED);
    ASSERT_TRUE(ValidateImage(image, KEY));
    for (size_t ofs = SECURE_STORE_HEADER_BYTES; ofs < image.size(); ++ofs) {
        std::string edited = image;
        edited[ofs] ^= 0x01;
        EXPECT_FALSE(ValidateImage(edited, KEY)) << ofs;
        EXPECT_EQ(edited, ReadBytes(m_path)) << "Validate never changes the file";
    }
    EXPECT_FALSE(ValidateImage(image + "x", KEY)) << "a byte appended";
    EXPECT_FALSE(ValidateImage(image.substr(0, image.size() - 1), KEY)) << "a byte cut off";

    // Validate does not look at the reserved field or the first block's offset, not even at
    // 0x80000000, so a bad offset is found by ReadBlock. Digest and mark are each edited at a
    // later word as well, which shows that the comparison does not stop at the first four bytes.
    struct Edit {
        size_t ofs;
        DWORD dwValue;
        BOOL bValid;
    } edits[] = {
        {SS_OFS_RESERVED, 0xDEADBEEF, TRUE},    {SS_OFS_FIRST_BLOCK, 1234, TRUE},
        {SS_OFS_FIRST_BLOCK, 0x80000000, TRUE}, {SS_OFS_DIGEST, 0, FALSE},
        {SS_OFS_DIGEST + 12, 1, FALSE},         {SS_OFS_MARK, 0x12345678, FALSE},
        {SS_OFS_MARK + 4, 0x12345678, FALSE},
    };
    for (const Edit& e : edits) {
        std::string edited = image;
        SetField(&edited, e.ofs, e.dwValue);
        EXPECT_EQ(e.bValid, ValidateImage(edited, KEY)) << e.ofs;
    }
}

TEST_F(SecureStoreTest, MarkAndKeyCombinations)
{
    const char* const OTHER_KEY = "another key";
    // Key bytes from 0x80 are bytes of the key like any other, not characters of a code page.
    const char* const HIGH_KEY = "\xC3\xA9\x81\xFFkey";
    // The same key with bit 7 cleared, 0xC3 becoming 0x43 and so on. A reader that dropped that
    // bit would take both for one key and accept the mark.
    const char* const HIGH_KEY_TOP_BITS_CLEARED = "\x43\x29\x01\x7Fkey";
    const char* const ABSENT_OK = "SECURESTORE NOT SET dwaEncMark!!!!!!!!!!!!!(RESULT : 1)";
    const char* const ABSENT_REFUSED = "SECURESTORE NOT SET dwaEncMark!!!!!!!!!!!!!(RESULT : 0)";
    const char* const NO_KEY = "SECURESTORE NOT SET ENCRYPT KEY SET!!!!!!!!!!!!!";
    // Without a mark the store passes only if the reader has no key, and an alert is written
    // either way. With a mark the reader needs the key it was made from: having none is alerted,
    // having a wrong one fails silently.
    struct Case {
        const char* pszLabel;
        const char* pszStoreKey;
        DWORD dwFlags;
        const char* pszReaderKey;
        BOOL bValid;
        const char* pszAlert;  // the one alert record expected, or null for none
    } cases[] = {
        {"no mark, no key", NULL, 0, NULL, TRUE, ABSENT_OK},
        {"no mark, empty key", NULL, 0, "", TRUE, ABSENT_OK},
        {"no mark, reader with key", NULL, 0, KEY, FALSE, ABSENT_REFUSED},
        {"encrypted without mark, reader with key", KEY, SSW_ENCRYPT, KEY, FALSE, ABSENT_REFUSED},
        {"mark, reader without key", KEY, MARKED, NULL, FALSE, NO_KEY},
        {"mark, reader with the key", KEY, MARKED, KEY, TRUE, NULL},
        {"mark, reader with another key", KEY, MARKED, OTHER_KEY, FALSE, NULL},
        {"mark of another key", OTHER_KEY, MARKED, KEY, FALSE, NULL},
        {"mark of a key with bytes from 0x80, reader with it", HIGH_KEY, MARKED, HIGH_KEY, TRUE, NULL},
        {"mark of a key with bytes from 0x80, reader with their top bits cleared", HIGH_KEY, MARKED,
         HIGH_KEY_TOP_BITS_CLEARED, FALSE, NULL},
    };
    for (const Case& c : cases) {
        ResetDeRuz();
        EXPECT_EQ(c.bValid, ValidateImage(StoreImage(Bytes(16), c.pszStoreKey, c.dwFlags), c.pszReaderKey))
            << c.pszLabel;
        std::vector<LogLine> lines = ReadLog();
        // ASSERT, because lines[0] is read below and needs a line to be there.
        ASSERT_EQ(c.pszAlert ? 1u : 0u, lines.size()) << c.pszLabel;
        if (c.pszAlert) {
            EXPECT_TRUE(LogHas(lines, 'A', c.pszAlert)) << c.pszLabel << ": " << lines[0].message;
        }
    }

    // Every SetKey starts from the initial tables: a key set after another one still fits.
    WriteBytes(m_path, StoreImage(Bytes(16), KEY, MARKED));
    CSecureStore clsStore;
    Configure(&clsStore, OTHER_KEY);
    EXPECT_FALSE(clsStore.Validate());
    clsStore.SetKey(KEY);
    EXPECT_TRUE(clsStore.Validate());
    clsStore.SetKey("");
    EXPECT_FALSE(clsStore.Validate()) << "an empty key is no key";
}

// Reads each image into a guarded buffer and checks count, content and the room behind it.
// Encrypted content is padded with zeros to a multiple of 8 and delivered with the padding, so 20
// bytes come back as 24.
TEST_F(SecureStoreTest, ReadBlockDeliversPlainAndEncryptedBlocks)
{
    // 13 is no multiple of 8, the cipher's block size, so this content is read as plain although
    // the reader has a key.
    const std::string s16 = Bytes(16), s20 = Bytes(20, 'A'), s13 = Bytes(13, 'k');
    // Without a key, an encrypted store's block is delivered as the bytes it holds.
    const std::string encryptedUnmarked = StoreImage(s16, KEY, SSW_ENCRYPT);
    struct Case {
        const char* pszLabel;
        std::string image;
        const char* pszReaderKey;
        size_t cbCap;
        std::string expected;
    } cases[] = {
        {"encrypted 16", StoreImage(s16, KEY, MARKED), KEY, 64, s16},
        {"encrypted 20, padded to 24", StoreImage(s20, KEY, MARKED), KEY, 64, s20 + std::string(4, '\0')},
        {"encrypted 16 into 10", StoreImage(s16, KEY, MARKED), KEY, 10, s16.substr(0, 10)},
        {"encrypted into no room", StoreImage(s16, KEY, MARKED), KEY, 0, ""},
        {"key set, length not a multiple of 8: plain", StoreImage(s13, KEY, SSW_MARK), KEY, 64, s13},
        {"no key: plain 16", StoreImage(s16, NULL, 0), NULL, 64, s16},
        {"no key: plain 20 into 10", StoreImage(s20, NULL, 0), NULL, 10, s20.substr(0, 10)},
        {"no key: plain into exactly its size", StoreImage(s20, NULL, 0), NULL, 20, s20},
        {"no key: encrypted bytes as they are", encryptedUnmarked, NULL, 64, encryptedUnmarked.substr(SS_OFS_CONTENT)},
    };
    for (const Case& c : cases) {
        CGuardedBuffer buffer(c.cbCap);
        SRead stRead = ValidateAndRead(c.image, c.pszReaderKey, &buffer);
        EXPECT_TRUE(stRead.bResult) << c.pszLabel;
        EXPECT_EQ(static_cast<int>(c.expected.size()), stRead.cb) << c.pszLabel;
        EXPECT_EQ(c.expected, stRead.delivered) << c.pszLabel;
        // The room behind the delivered bytes must still hold the guard value: for 16 bytes in a
        // buffer of 64 these are the last 48.
        EXPECT_TRUE(buffer.Untouched(GUARD_BYTES + c.expected.size(), c.cbCap - c.expected.size())) << c.pszLabel;
        EXPECT_TRUE(Exists()) << c.pszLabel;
    }

    // Every call starts at the first block again.
    WriteBytes(m_path, StoreImage(s20, KEY, MARKED));
    CSecureStore clsStore;
    Configure(&clsStore, KEY);
    ASSERT_TRUE(clsStore.Validate());
    for (int i = 0; i < 2; ++i) {
        char buf[32] = {};
        int cb = sizeof(buf);
        EXPECT_TRUE(clsStore.ReadBlock(reinterpret_cast<BYTE*>(buf), &cb));
        EXPECT_EQ(s20 + std::string(4, '\0'), std::string(buf, cb)) << i;
    }
}

// The block's length says 32 but the file ends after 20 content bytes. The read succeeds with
// those 20: two whole cipher blocks of 8 are checked against the content, while the remaining 4
// are no whole block and are not compared.
TEST_F(SecureStoreTest, EncryptedBlockCutShortDeliversTheBytesThatWereThere)
{
    const std::string content = Bytes(32);
    std::string image = StoreImage(content, KEY, MARKED);
    image.resize(SS_OFS_CONTENT + 20);  // the length still says 32
    // The cut changed what the digest covers; without a new one Validate would refuse the store
    // before the read is reached.
    FixDigest(&image);
    // Room for the whole block, and room for less than the block but more than is there.
    for (size_t cbCap : {64u, 24u}) {
        CGuardedBuffer buffer(cbCap);
        SRead stRead = ValidateAndRead(image, KEY, &buffer);
        EXPECT_TRUE(stRead.bResult) << cbCap;
        ASSERT_EQ(20, stRead.cb) << cbCap;
        EXPECT_EQ(content.substr(0, 16), stRead.delivered.substr(0, 16)) << cbCap << ": whole cipher blocks decrypt";
        EXPECT_TRUE(buffer.Untouched(GUARD_BYTES + 20, cbCap - 20)) << cbCap << ": nothing behind the bytes delivered";
        EXPECT_TRUE(Exists());
    }
}

TEST_F(SecureStoreTest, ReadBlockFailuresAndWhetherTheyDeleteTheFile)
{
    const std::string plain = StoreImage(Bytes(21), KEY, SSW_MARK);
    const std::string encrypted = StoreImage(Bytes(24), KEY, MARKED);
    struct Case {
        const char* pszLabel;
        std::string base;
        size_t ofsField;  // 0: no field edit
        DWORD dwValue;
        size_t cbCut;  // 0: keep the whole file
        size_t cbCap;
        bool bDeleted;
    } cases[] = {
        {"length 0", encrypted, SS_OFS_BLOCK, 0, 0, 64, false},
        {"length with its top bit set", encrypted, SS_OFS_BLOCK, 0x80000018, 0, 64, false},
        {"length with its top bit set, not a multiple of 8", plain, SS_OFS_BLOCK, 0x80000015, 0, 64, false},
        {"length cut short by the end of the file", encrypted, 0, 0, SS_OFS_BLOCK + 2, 64, false},
        {"first block behind the end of the file", encrypted, SS_OFS_FIRST_BLOCK, 5000, 0, 64, false},
        {"plain block longer than the file", plain, SS_OFS_BLOCK, 101, 0, 200, false},
        {"first block at 2^31", encrypted, SS_OFS_FIRST_BLOCK, 0x80000000, 0, 64, true},
        {"first block at 2^32 - 1", encrypted, SS_OFS_FIRST_BLOCK, 0xFFFFFFFF, 0, 64, true},
    };
    for (const Case& c : cases) {
        for (bool bReadOnly : {false, true}) {
            std::string image = c.base;
            if (c.ofsField != 0) SetField(&image, c.ofsField, c.dwValue);
            if (c.cbCut != 0) image.resize(c.cbCut);
            FixDigest(&image);
            SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
            WriteBytes(m_path, image);
            if (bReadOnly) SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_READONLY);

            CSecureStore clsStore;
            Configure(&clsStore, KEY);
            ASSERT_TRUE(clsStore.Validate()) << c.pszLabel;
            CGuardedBuffer buffer(c.cbCap);
            int cb = static_cast<int>(c.cbCap);
            EXPECT_FALSE(clsStore.ReadBlock(buffer.Data(), &cb)) << c.pszLabel;
            EXPECT_EQ(0, cb) << c.pszLabel;
            EXPECT_EQ(!c.bDeleted, Exists()) << c.pszLabel << (bReadOnly ? ", read-only" : "");
            if (!c.bDeleted) {
                EXPECT_EQ(image, ReadBytes(m_path)) << c.pszLabel;
            }
            // Only the plain read puts bytes into the buffer before it finds them short.
            if (c.ofsField != SS_OFS_BLOCK || c.dwValue != 101) {
                EXPECT_TRUE(buffer.AllUntouched()) << c.pszLabel;
            }
            EXPECT_TRUE(buffer.GuardsIntact()) << c.pszLabel;
        }
    }
    SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);

    // A store gone or replaced between Validate and ReadBlock: the block is the one of the
    // bytes that Validate checked, and nothing is deleted.
    for (bool bReplace : {false, true}) {
        WriteBytes(m_path, encrypted);
        CSecureStore clsStore;
        Configure(&clsStore, KEY);
        ASSERT_TRUE(clsStore.Validate());
        DeleteFileW(m_path.c_str());
        const std::string other = StoreImage(Bytes(24, 'A'), KEY, MARKED);
        if (bReplace) WriteBytes(m_path, other);
        char buf[64];
        int cb = sizeof(buf);
        EXPECT_TRUE(clsStore.ReadBlock(reinterpret_cast<BYTE*>(buf), &cb)) << bReplace;
        EXPECT_EQ(Bytes(24), std::string(buf, cb > 0 ? static_cast<size_t>(cb) : 0)) << bReplace;
        EXPECT_EQ(bReplace, Exists());
        if (bReplace) EXPECT_EQ(other, ReadBytes(m_path));
    }
}

// Of the arguments tried, only a null count is refused. No room, whether from a negative capacity
// or a null buffer, is a success that delivers zero bytes, as with a capacity of 0, and none of
// these calls deletes the store.
TEST_F(SecureStoreTest, BadArgumentsOfReadBlock)
{
    WriteBytes(m_path, StoreImage(Bytes(16), KEY, MARKED));
    CSecureStore clsStore;
    Configure(&clsStore, KEY);
    ASSERT_TRUE(clsStore.Validate());
    char buf[16];
    EXPECT_FALSE(clsStore.ReadBlock(reinterpret_cast<BYTE*>(buf), NULL));
    for (int nCap : {-1, -100000}) {
        int cb = nCap;
        EXPECT_TRUE(clsStore.ReadBlock(reinterpret_cast<BYTE*>(buf), &cb)) << "a negative capacity is no room";
        EXPECT_EQ(0, cb);
    }
    int cb = 16;
    EXPECT_TRUE(clsStore.ReadBlock(NULL, &cb)) << "no buffer is no room";
    EXPECT_EQ(0, cb);
    EXPECT_TRUE(Exists());
}

// The cut path holds a store that validates but is deleted by a read. If either call shortened the
// long path to 259 characters, it would hit that file, so its survival proves the long path was
// refused as a whole.
TEST_F(SecureStoreTest, OverLongPathIsNotCutToAnotherFile)
{
    // The first 259 characters of the long path name a store that a read would delete.
    std::wstring dir = ScratchDir(L"secure_store_long");
    std::wstring longPath = RepeatedPath(dir, 300, L".dat");
    std::wstring cutPath = longPath.substr(0, MAX_PATH - 1);
    std::string doomed = StoreImage(Bytes(16), KEY, MARKED);
    SetField(&doomed, SS_OFS_FIRST_BLOCK, 0x80000000);
    WriteBytes(cutPath, doomed);
    ASSERT_EQ(doomed, ReadBytes(cutPath));

    CSecureStore clsStore;
    clsStore.SetStorePath(longPath.c_str());
    clsStore.SetHeaderText(AdeHeaderText().c_str());
    clsStore.SetKey(KEY);
    EXPECT_FALSE(clsStore.Validate());
    char buf[64];
    int cb = sizeof(buf);
    // Tried even after the failed Validate, because the read is the call that would delete.
    EXPECT_FALSE(clsStore.ReadBlock(reinterpret_cast<BYTE*>(buf), &cb));
    EXPECT_EQ(doomed, ReadBytes(cutPath));

    // 259 characters are a path of their own.
    WriteBytes(cutPath, StoreImage(Bytes(16), KEY, MARKED));
    clsStore.SetStorePath(cutPath.c_str());
    EXPECT_TRUE(clsStore.Validate());
}

// Compares ComputeDigest, reading from an open handle, with MD5 taken over the same bytes in
// memory. The sizes are the edges: nothing behind the header, one byte, one whole MD5 block of 64
// and a long run of 100000. No path, header text or key is set, so the digest needs none of them.
TEST_F(SecureStoreTest, ComputeDigestCoversTheFileFromOffset72)
{
    struct Case {
        std::string image;
    } cases[] = {
        {std::string(SECURE_STORE_HEADER_BYTES, 'h')},
        {std::string(SECURE_STORE_HEADER_BYTES, 'h') + Bytes(1)},
        {std::string(SECURE_STORE_HEADER_BYTES, 'h') + Bytes(64)},
        {std::string(SECURE_STORE_HEADER_BYTES, 'h') + Bytes(100000)},
    };
    for (const Case& c : cases) {
        WriteBytes(m_path, c.image);
        HANDLE hFile = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
        BYTE baDigest[MD5_DIGEST_SIZE];
        CSecureStore clsStore;
        clsStore.ComputeDigest(hFile, baDigest);
        CloseHandle(hFile);

        Md5Context stMd5;
        Md5Init(&stMd5);
        Md5Update(&stMd5, c.image.data() + SECURE_STORE_HEADER_BYTES,
                  static_cast<uint32_t>(c.image.size() - SECURE_STORE_HEADER_BYTES));
        BYTE baExpected[MD5_DIGEST_SIZE];
        Md5Final(baExpected, &stMd5);
        EXPECT_EQ(0, memcmp(baExpected, baDigest, MD5_DIGEST_SIZE)) << c.image.size();
    }
}

TEST(SecureStoreAnsiToWide, ConvertsAndCutsToTheBuffer)
{
    wchar_t szOut[SECURE_STORE_WIDE_TEXT_CCH + 8];
    // The filler makes writes visible: index 0 must stay as it is for empty or null text, which
    // leaves not even a terminator.
    wmemset(szOut, L'#', SECURE_STORE_WIDE_TEXT_CCH + 8);
    CSecureStore::AnsiToWide("", szOut);
    CSecureStore::AnsiToWide(NULL, szOut);
    EXPECT_EQ(L'#', szOut[0]) << "nothing is written for no text";
    CSecureStore::AnsiToWide("abc", NULL);

    CSecureStore::AnsiToWide("VelMaxII", szOut);
    EXPECT_EQ(std::wstring(L"VelMaxII"), szOut);

    std::string longText(3000, 'z');
    // Of 3000 characters 1023 are kept, the terminator takes index 1023, and index 1024 still
    // holds the filler.
    CSecureStore::AnsiToWide(longText.c_str(), szOut);
    EXPECT_EQ(std::wstring(SECURE_STORE_WIDE_TEXT_CCH - 1, L'z'), szOut);
    EXPECT_EQ(L'#', szOut[SECURE_STORE_WIDE_TEXT_CCH]) << "nothing behind the 1024 characters";
}

// Refusals come back as FALSE from the composer and as 0 from the size function. The accepted
// sizes show the padding: 3 bytes of content take 8 when encrypted and 3 when only marked.
TEST(SecureStoreWriter, RefusesWhatTheFormatCannotHold)
{
    BYTE baOut[256];
    std::wstring longHeader(40, L'h');  // no room left for the terminator
    EXPECT_FALSE(ComposeSecureStore(longHeader.c_str(), KEY, MARKED, "abc", 3, baOut, sizeof(baOut)));
    EXPECT_FALSE(ComposeSecureStore(L"h", NULL, SSW_MARK, "abc", 3, baOut, sizeof(baOut))) << "a mark needs a key";
    EXPECT_FALSE(ComposeSecureStore(L"h", "", SSW_ENCRYPT, "abc", 3, baOut, sizeof(baOut))) << "so does encryption";
    // One byte less than the size reported for the same content and flags.
    EXPECT_FALSE(ComposeSecureStore(L"h", KEY, MARKED, "abc", 3, baOut, GetSecureStoreSize(3, MARKED) - 1));
    EXPECT_EQ(0u, GetSecureStoreSize(0x80000000, 0));
    EXPECT_EQ(SS_OFS_CONTENT + 8, GetSecureStoreSize(3, MARKED));
    EXPECT_EQ(SS_OFS_CONTENT + 3, GetSecureStoreSize(3, SSW_MARK));
}

}  // namespace
