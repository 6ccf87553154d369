// Seeded random corruptions of valid stores through Validate, ReadBlock and LoadADEPolicy.
// Each outcome is checked against a model of the format written over the raw bytes: the
// result, the bytes delivered, whether the file survives; guard bytes around the caller's
// buffer and a heap check catch reads and writes outside a buffer.
#include "policy/PolicyFuncs.h"
#include "policy/PolicyLock.h"
#include "store/Blowfish.h"
#include "store/Md5.h"
#include "store/SecureStore.h"
#include "store/SecureStoreWriter.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "common/Handles.h"

#include "SharedValues.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <wctype.h>

using namespace zedtest;

namespace {

// Each round copies one of four prebuilt stores, edits it with CCorruptor, writes it to disk and
// runs it through CSecureStore with a randomly chosen key, then through CPolicyFuncsEx.
// ModelValidate and ModelReadBlock work out the expected outcome from the same bytes in memory.
// ModelReadBlock is consulted only for images that ModelValidate accepts, because it reads header
// fields without checking the size first. All random choices come from one generator in sequence,
// so an added or removed draw changes every later round. Mismatches are counted and reported at
// the end instead of stopping the run.
const unsigned SEED = 20240605;
const int ROUNDS = 10000;
const size_t GUARD_BYTES = 16;
const unsigned char GUARD = 0x5A;

const char* const KEY = ZED_ADE_STORE_KEY;

struct SBase {
    const char* pszLabel;
    const char* pszKey;
    DWORD dwFlags;
    std::wstring text;
};

// --- The model.

bool HeaderTextFits(const std::string& image, const std::wstring& expected)
{
    // Reads the full text field without a bounds check, so the caller must first make sure the
    // image holds a whole header.
    size_t i = 0;
    for (; i < SECURE_STORE_HEADER_TEXT_BYTES && image[i] != '\0'; ++i) {
        unsigned char ch = static_cast<unsigned char>(image[i]);
        // The length test comes before expected[i] is read, so a text longer than the expected one
        // is refused without indexing past its end.
        if (ch >= 0x80 || i >= expected.size()) return false;  // the expected text is ASCII
        if (towupper(ch) != towupper(expected[i])) return false;
    }
    // A field with no terminating zero is refused, and so is a text that is only a prefix of the
    // expected one.
    return i < SECURE_STORE_HEADER_TEXT_BYTES && i == expected.size();
}

bool ModelValidate(const std::string& image, const char* pszKey)
{
    if (image.size() < SECURE_STORE_HEADER_BYTES) return false;
    if (!HeaderTextFits(image, AdeHeaderText())) return false;
    Md5Context stMd5;
    Md5Init(&stMd5);
    // The digest covers only the bytes behind the header, so an edit inside the header does not
    // disturb it.
    Md5Update(&stMd5, image.data() + SECURE_STORE_HEADER_BYTES,
              static_cast<uint32_t>(image.size() - SECURE_STORE_HEADER_BYTES));
    unsigned char baDigest[MD5_DIGEST_SIZE];
    Md5Final(baDigest, &stMd5);
    if (memcmp(baDigest, image.data() + SS_OFS_DIGEST, MD5_DIGEST_SIZE) != 0) return false;
    // A NULL key and an empty key both count as having no key.
    bool bKey = pszKey != NULL && pszKey[0] != '\0';
    // Eight zero bytes here mean an unmarked store, which is valid only for a reader without a
    // key. One zero half is not enough.
    if (GetField(image, SS_OFS_MARK) == 0 && GetField(image, SS_OFS_MARK + 4) == 0) return !bKey;
    if (!bKey) return false;
    BlowfishContext stCtx;
    BlowfishSetKey(&stCtx, pszKey, static_cast<int32_t>(strlen(pszKey)));
    unsigned char baMark[8];
    BlowfishDecryptBuffer(&stCtx, reinterpret_cast<const uint8_t*>(image.data() + SS_OFS_MARK), baMark, 8);
    return memcmp(baMark, ZED_STORE_CHECK_VALUE, 8) == 0;
}

struct SReadModel {
    BOOL bResult = FALSE;
    std::string delivered;
    bool bDeleted = false;
};

// cbCap is the caller's buffer size. The order of the tests matters: only a bad offset deletes the
// file, while a bad length merely fails the read.
SReadModel ModelReadBlock(const std::string& image, const char* pszKey, size_t cbCap)
{
    SReadModel m;
    DWORD dwOffset = GetField(image, SS_OFS_FIRST_BLOCK);
    // Values with the top bit set are negative as signed 32-bit numbers.
    if (dwOffset >= 0x80000000) {
        m.bDeleted = true;
        return m;
    }
    // The offset is below 2 GiB here, so adding 4 cannot wrap even where size_t has 32 bits.
    if (static_cast<size_t>(dwOffset) + 4 > image.size()) return m;
    DWORD dwLength = GetField(image, dwOffset);
    if (dwLength == 0 || dwLength >= 0x80000000) return m;
    size_t cbAvail = image.size() - dwOffset - 4;
    const char* pContent = image.data() + dwOffset + 4;
    bool bKey = pszKey != NULL && pszKey[0] != '\0';
    // With a key, a length that is not a multiple of 8 is still read, but as plain bytes through
    // the path below.
    if (bKey && dwLength % 8 == 0) {
        // An encrypted block that claims more than the file holds is cut short and still succeeds.
        // With a length of 64 and 20 bytes left, cbGot is 20, the block is padded to 24 for three
        // cipher blocks, and at most 20 bytes are delivered.
        size_t cbGot = dwLength < cbAvail ? dwLength : cbAvail;
        std::string block(pContent, cbGot);
        block.resize((cbGot + 7) / 8 * 8, '\0');
        BlowfishContext stCtx;
        BlowfishSetKey(&stCtx, pszKey, static_cast<int32_t>(strlen(pszKey)));
        BlowfishDecryptBuffer(&stCtx, reinterpret_cast<const uint8_t*>(block.data()),
                              reinterpret_cast<uint8_t*>(&block[0]), static_cast<uint32_t>(block.size()));
        m.bResult = TRUE;
        m.delivered = block.substr(0, cbGot < cbCap ? cbGot : cbCap);
        return m;
    }
    // The plain path only needs the bytes the caller has room for. With a length of 100 and 20
    // bytes left, a capacity of 16 succeeds but a capacity of 50 fails.
    size_t cbWanted = dwLength < cbCap ? dwLength : cbCap;
    if (cbAvail < cbWanted) return m;
    m.bResult = TRUE;
    m.delivered.assign(pContent, cbWanted);
    return m;
}

// --- The corruptions.

class CCorruptor {
public:
    explicit CCorruptor(unsigned nSeed) : m_rng(nSeed) {}

    // Gives 0 to n - 1. For n == 0 it gives 0 without drawing from the generator, which also
    // avoids a division by zero.
    unsigned Below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(m_rng() % n); }
    DWORD Any() { return static_cast<DWORD>(m_rng()); }

    // Mixes small numbers, values around the image size and the edges of the signed and unsigned
    // ranges. For an image shorter than 76 bytes, dwSize - 76 wraps to a huge value. The three
    // random entries are drawn on each call, whichever entry is picked.
    DWORD InterestingValue(const std::string& image)
    {
        DWORD dwSize = static_cast<DWORD>(image.size());
        const DWORD values[] = {0,          1,          4,          7,          8,           9,
                                16,         68,         72,         76,         dwSize - 76, dwSize - 75,
                                dwSize - 4, dwSize - 2, dwSize,     dwSize + 8, 0x7FFFFFF8,  0x7FFFFFFF,
                                0x80000000, 0xFFFFFFF8, 0xFFFFFFFF, Below(512), Any(),       Below(65536) * 8};
        return values[Below(sizeof(values) / sizeof(values[0]))];
    }

    void Corrupt(std::string* pImage)
    {
        // One to three edits build on each other, so a later one may meet an image that an earlier
        // one has emptied or whose offset field has changed.
        int nEdits = 1 + static_cast<int>(Below(3));
        for (int i = 0; i < nEdits; ++i) {
            switch (Below(8)) {
                case 0:  // flip a bit anywhere
                    if (!pImage->empty()) (*pImage)[Below(static_cast<unsigned>(pImage->size()))] ^= 1 << Below(8);
                    break;
                case 1:  // a byte anywhere
                    if (!pImage->empty())
                        (*pImage)[Below(static_cast<unsigned>(pImage->size()))] = static_cast<char>(Any());
                    break;
                case 2:  // the block length where the block is
                    // Follows the offset field as it stands now, so after an edit of that field
                    // this writes somewhere other than the next case does.
                    SetField(pImage, GetField(*pImage, SS_OFS_FIRST_BLOCK), InterestingValue(*pImage));
                    break;
                case 3:  // the writer's block length
                    SetField(pImage, SS_OFS_BLOCK, InterestingValue(*pImage));
                    break;
                case 4:
                    SetField(pImage, SS_OFS_FIRST_BLOCK, InterestingValue(*pImage));
                    break;
                case 5:
                    // The new size runs from 0 to the current size, both included.
                    pImage->resize(Below(static_cast<unsigned>(pImage->size()) + 1));
                    break;
                case 6:
                    for (unsigned n = 1 + Below(32); n > 0; --n) pImage->push_back(static_cast<char>(Any()));
                    break;
                default:  // the mark
                    SetField(pImage, SS_OFS_MARK + 4 * Below(2), Below(2) ? 0 : Any());
                    break;
            }
        }
        // Most corruptions end at the digest; repair it often enough to get past it.
        if (Below(10) < 6) FixDigest(pImage);
    }

private:
    std::mt19937 m_rng;
};

// --- The checks.

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Rewrites the scratch file in place: under Wine half as dear as creating it anew, which
// decides how long the rounds take.
void Rewrite(const std::wstring& path, const std::string& bytes)
{
    // OPEN_ALWAYS keeps the old contents. Share mode 0 makes the open fail while any other handle
    // to the file is open for reading or writing.
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    ASSERT_TRUE(hFile.Holds());
    DWORD cb = 0;
    ASSERT_TRUE(WriteFile(hFile.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &cb, NULL));
    // Cuts the file at the position the write reached. Without it a shorter image would keep the
    // tail of the previous one and no longer match the model.
    ASSERT_TRUE(SetEndOfFile(hFile.Get()));
}

// The buffer is guard, cbCap bytes, guard. For cbCap 20 the bytes 0 to 15 and 36 to 51 are
// checked.
bool GuardIntact(const std::vector<unsigned char>& buffer, size_t cbCap)
{
    for (size_t i = 0; i < GUARD_BYTES; ++i)
        if (buffer[i] != GUARD || buffer[GUARD_BYTES + cbCap + i] != GUARD) return false;
    return true;
}

bool WellFormedEntries(const std::vector<std::wstring>& entries, bool bExtensions)
{
    for (const std::wstring& entry : entries) {
        size_t cch = entry.size();
        // Must come first, since the tests below index the first and last character.
        if (cch == 0 || cch > POLICY_ENTRY_MAX_CCH) return false;
        // Entries of the extension list must start with a dot, and those of the other list must
        // not.
        if ((entry[0] == L'.') != bExtensions) return false;
        if (iswspace(entry[0]) || iswspace(entry[cch - 1])) return false;
    }
    return true;
}

TEST(StoreFuzz, RandomCorruptionsEndInTheOutcomesOfTheFormat)
{
    ResetDeRuz();
    RemoveDumpFolder();  // nothing to log into: the rounds stay fast
    const std::wstring path = ScratchDir(L"store_fuzz") + L"\\store.dat";
    // The lock exists and is free, so the loads take it at once.
    wchar_t szLock[OBJECT_NAME_CCH];
    ASSERT_TRUE(GetPolicyLockName(szLock));
    // Created unowned. The handle has to stay open through all rounds, because a named mutex
    // disappears with its last handle.
    CHandle hLock(CreateMutexW(NULL, FALSE, szLock));
    ASSERT_TRUE(hLock.Holds());

    // The blanks, empty items and mixed dotted and undotted names in these texts give the entry
    // checks something to sort and trim.
    const SBase bases[] = {
        {"encrypted, marked", KEY, SSW_MARK | SSW_ENCRYPT, L" .doc ; .XLS;;report ;.pdf"},
        {"plain, marked", KEY, SSW_MARK, L".txt;.odt;notes;"},
        {"plain, no key", NULL, 0, L".a;.b;c;d;.eeeeeeee"},
        {"encrypted, no mark", KEY, SSW_ENCRYPT, L".x;y"},
    };
    const char* const readerKeys[] = {KEY, NULL, "wrong key"};
    std::vector<std::string> images;
    for (const SBase& b : bases) images.push_back(StoreImage(Utf16Bytes(b.text), b.pszKey, b.dwFlags));

    CCorruptor clsCorruptor(SEED);
    int nFailures = 0;
    int nValid = 0, nDelivered = 0, nLoaded = 0;
    std::ostringstream report;
    auto fail = [&](int nRound, const char* pszWhat) {
        // Every mismatch counts, but only the first ten are described.
        if (++nFailures <= 10) report << "round " << nRound << ": " << pszWhat << "\n";
    };

    for (int nRound = 0; nRound < ROUNDS; ++nRound) {
        std::string image = images[clsCorruptor.Below(static_cast<unsigned>(images.size()))];
        clsCorruptor.Corrupt(&image);
        const char* pszReaderKey = readerKeys[clsCorruptor.Below(3)];

        // Validate and ReadBlock with a reader of some key.
        Rewrite(path, image);
        CSecureStore clsStore;
        clsStore.SetStorePath(path.c_str());
        clsStore.SetHeaderText(AdeHeaderText().c_str());
        clsStore.SetKey(pszReaderKey);
        bool bValid = ModelValidate(image, pszReaderKey);
        // Reading the file back costs a round as much as the rest: every eighth round does it.
        bool bCompareFile = nRound % 8 == 0;
        if ((clsStore.Validate() != FALSE) != bValid) fail(nRound, "Validate");
        if (bCompareFile && ReadBytes(path) != image) fail(nRound, "Validate changed the file");
        // The model decides whether to read, so a wrong answer from Validate does not change the
        // sequence of random draws.
        if (bValid) {
            ++nValid;
            // Ranges from 0 to twice the image size plus 15, so the buffer may be empty, too small
            // for the block or larger than the whole file.
            size_t cbCap = clsCorruptor.Below(static_cast<unsigned>(2 * image.size() + 16));
            std::vector<unsigned char> buffer(cbCap + 2 * GUARD_BYTES, GUARD);
            // Goes in as the capacity and comes back as the number of bytes delivered.
            int cb = static_cast<int>(cbCap);
            BOOL bRead = clsStore.ReadBlock(buffer.data() + GUARD_BYTES, &cb);
            SReadModel m = ModelReadBlock(image, pszReaderKey, cbCap);
            // The reader allocates no more than the file holds, so no length makes it fail for memory.
            if (!GuardIntact(buffer, cbCap)) fail(nRound, "ReadBlock wrote outside the buffer");
            if (bRead != m.bResult) fail(nRound, "ReadBlock result");
            std::string delivered(reinterpret_cast<const char*>(buffer.data()) + GUARD_BYTES,
                                  cb > 0 ? static_cast<size_t>(cb) : 0);
            if (bRead && delivered != m.delivered) fail(nRound, "ReadBlock bytes");
            if (!bRead && cb != 0) fail(nRound, "ReadBlock count after a failure");
            if (bRead) ++nDelivered;
            // The two flags are opposites when all is well, so equality is the error: a file
            // deleted without cause or one kept that should be gone.
            if (Exists(path) == m.bDeleted) fail(nRound, "ReadBlock deletion");
        }

        // The whole load, always with the ADE key. ReadBlock changes a file only by deleting it.
        if (!Exists(path)) Rewrite(path, image);
        CPolicyFuncsEx clsPolicy;
        BOOL bLoaded = clsPolicy.LoadADEPolicy(path.c_str(), 0);
        bool bLoadValid = ModelValidate(image, KEY);
        // The image size as capacity exceeds what can follow the length field, so a plain block
        // claiming more than the file holds fails here, while an encrypted one is cut short and
        // loads.
        SReadModel m = bLoadValid ? ModelReadBlock(image, KEY, image.size()) : SReadModel();
        bool bExpected = bLoadValid && m.bResult;
        if ((bLoaded != FALSE) != bExpected) fail(nRound, "LoadADEPolicy");
        if (bLoaded) ++nLoaded;
        // Checked after failed loads too, where empty lists pass.
        if (!WellFormedEntries(ListItems(clsPolicy.GetAdeExtList()), true) ||
            !WellFormedEntries(ListItems(clsPolicy.GetAdeEtcList()), false))
            fail(nRound, "entries");
        if (!bLoaded && (clsPolicy.GetAdeExtList().GetCount() != 0 || clsPolicy.GetAdeEtcList().GetCount() != 0))
            fail(nRound, "lists after a failed load");
        // An image that fails validation must survive, whatever its offset field says.
        if (Exists(path) == (bLoadValid && m.bDeleted)) fail(nRound, "LoadADEPolicy deletion");
        if (bCompareFile && Exists(path) && ReadBytes(path) != image) fail(nRound, "LoadADEPolicy changed the file");

        if (nRound % 500 == 0 && !HeapValidate(GetProcessHeap(), 0, NULL)) fail(nRound, "heap damaged");
    }
    // The last check inside the loop is at round 9500, so this one covers the rounds after it.
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, NULL));
    EXPECT_EQ(0, nFailures) << "seed " << SEED << "\n" << report.str();
    // The corruptions must reach every stage, or the rounds prove little.
    EXPECT_GT(nValid, ROUNDS / 10);
    // With 10000 rounds, more than 1000 must validate, and more than 500 each must deliver a block
    // and load.
    EXPECT_GT(nDelivered, ROUNDS / 20);
    EXPECT_GT(nLoaded, ROUNDS / 20);
    ResetDeRuz();
}

}  // namespace
