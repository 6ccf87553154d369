/*
 * Checks Blowfish on two levels: single blocks held as two 32-bit halves, and byte buffers made of
 * such blocks. Published vectors pin the block functions, and the same vectors with the bytes of
 * each half reversed pin the buffer functions. The padding test builds its expected output from
 * the block functions, so its result means something only while the vector tests pass. Each
 * context is given its key before it encrypts or decrypts. The remaining tests cover the limits of
 * the key length, work in place and the independence of blocks.
 */
#include "store/Blowfish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Nibble(char ch)
{
    // Expects a hex digit. Digits come before letters in ASCII, so one comparison separates them,
    // and bit 0x20 turns a capital into a small letter: 'F' becomes 'f', which gives 5 + 10 = 15.
    return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
}

std::vector<uint8_t> FromHex(const char* psz)
{
    std::vector<uint8_t> v;
    // The first digit is the high one: "F0" gives 15 << 4 | 0 = 240. Testing psz[0] first keeps
    // the loop from reading beyond the terminator; a single digit left at the end is dropped.
    for (; psz[0] && psz[1]; psz += 2) v.push_back((uint8_t)(Nibble(psz[0]) << 4 | Nibble(psz[1])));
    return v;
}

uint32_t Be32(const uint8_t* pb)
{
    return ((uint32_t)pb[0] << 24) | ((uint32_t)pb[1] << 16) | ((uint32_t)pb[2] << 8) | pb[3];
}

uint32_t Le32(const uint8_t* pb)
{
    return pb[0] | ((uint32_t)pb[1] << 8) | ((uint32_t)pb[2] << 16) | ((uint32_t)pb[3] << 24);
}

void PutLe32(uint8_t* pb, uint32_t dw)
{
    for (int i = 0; i < 4; ++i) pb[i] = (uint8_t)(dw >> (8 * i));
}

// The published vectors read each half most significant byte first; our
// buffers read it least significant first.
std::vector<uint8_t> ReverseHalves(std::vector<uint8_t> v)
{
    // The bytes 01 23 45 67 become 67 45 23 01. The vector is taken by value, so the caller's
    // bytes keep their order.
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
        std::swap(v[i], v[i + 3]);
        std::swap(v[i + 1], v[i + 2]);
    }
    return v;
}

void SetKey(BlowfishContext* pCtx, const std::vector<uint8_t>& key)
{
    BlowfishSetKey(pCtx, key.data(), (int32_t)key.size());
}

struct BfVector {
    const char* pszKey;
    const char* pszPlain;
    const char* pszCipher;
};

// Published ECB vectors (8-byte keys), then some of the variable key length
// set (plain FEDCBA9876543210, key prefixes of 1, 7, 8, 15, 16 and 24 bytes).
const BfVector s_aVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1D2C3B4A596", "FEDCBA9876543210", "8BB77032F960629D"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E", "FEDCBA9876543210", "79D9373A714CA34F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(BlowfishVectors, BlockAndReversedBufferMatchPublishedValues)
{
    BlowfishContext ctx;
    for (const BfVector& v : s_aVectors) {
        SCOPED_TRACE(std::string("key ") + v.pszKey + " plain " + v.pszPlain);
        const std::vector<uint8_t> plain = FromHex(v.pszPlain);
        const std::vector<uint8_t> cipher = FromHex(v.pszCipher);
        SetKey(&ctx, FromHex(v.pszKey));

        // The halves are read in the vectors' own byte order, so a plain text starting 01234567
        // gives l = 0x01234567 and needs no reversal.
        uint32_t l = Be32(&plain[0]), r = Be32(&plain[4]);
        BlowfishEncryptBlock(&ctx, &l, &r);
        EXPECT_EQ(Be32(&cipher[0]), l);
        EXPECT_EQ(Be32(&cipher[4]), r);
        // Both halves still hold the cipher text, so this also proves that decryption undoes
        // encryption under the same context.
        BlowfishDecryptBlock(&ctx, &l, &r);
        EXPECT_EQ(Be32(&plain[0]), l);
        EXPECT_EQ(Be32(&plain[4]), r);

        const std::vector<uint8_t> plainLe = ReverseHalves(plain);
        std::vector<uint8_t> out(8);
        EXPECT_EQ(8u, BlowfishEncryptBuffer(&ctx, plainLe.data(), out.data(), 8));
        EXPECT_EQ(ReverseHalves(cipher), out);
        // Source and destination are the same buffer here, so decryption must not depend on input
        // it has already overwritten.
        BlowfishDecryptBuffer(&ctx, out.data(), out.data(), 8);
        EXPECT_EQ(plainLe, out);
    }
}

TEST(BlowfishVectors, UnreversedBytesDoNotMatch)
{
    BlowfishContext ctx;
    for (const BfVector& v : s_aVectors) {
        SCOPED_TRACE(std::string("key ") + v.pszKey + " plain " + v.pszPlain);
        const std::vector<uint8_t> plain = FromHex(v.pszPlain);
        const std::vector<uint8_t> cipher = FromHex(v.pszCipher);
        SetKey(&ctx, FromHex(v.pszKey));
        std::vector<uint8_t> out(8);
        // Fails if the buffer functions ever switch to the published byte order. A plain text that
        // reads the same reversed still shows it through its cipher: for the first vector, the
        // half 4EF99745 comes out as 4597F94E.
        BlowfishEncryptBuffer(&ctx, plain.data(), out.data(), 8);
        EXPECT_NE(cipher, out);
        BlowfishDecryptBuffer(&ctx, cipher.data(), out.data(), 8);
        EXPECT_NE(plain, out);
    }
}

// Blowfish mixes the key into 18 subkeys of 4 bytes, which makes 72 bytes; what lies behind them
// never reaches the context.
TEST(BlowfishKey, OnlyTheFirst72BytesCount)
{
    std::vector<uint8_t> key(80);
    for (size_t i = 0; i < key.size(); ++i) key[i] = (uint8_t)(0x80 + i);
    BlowfishContext base, other;
    SetKey(&base, key);

    std::vector<uint8_t> tail = key;
    // Index 72 is the first byte that must be ignored and 79 the last one of this key.
    tail[72] ^= 0xFF;
    tail[79] ^= 0xFF;
    SetKey(&other, tail);
    EXPECT_EQ(0, memcmp(&base, &other, sizeof(base)));

    SetKey(&other, std::vector<uint8_t>(key.begin(), key.begin() + 72));
    EXPECT_EQ(0, memcmp(&base, &other, sizeof(base)));

    std::vector<uint8_t> last = key;
    // Index 71 is the last byte that counts, so flipping a single bit of it must change the
    // context. This guards against a limit set too low.
    last[71] ^= 0x01;
    SetKey(&other, last);
    EXPECT_NE(0, memcmp(&base, &other, sizeof(base)));
}

TEST(BlowfishKey, EmptyKeyActsAsZeroKey)
{
    BlowfishContext zero, ctx;
    SetKey(&zero, std::vector<uint8_t>(8, 0));
    const uint8_t abKey[4] = {1, 2, 3, 4};
    for (int32_t nLen : {0, -1, -100}) {
        // The fill makes sure that a call which returns without writing the context fails the
        // comparison, instead of passing on what the previous round left there.
        memset(&ctx, 0xA5, sizeof(ctx));
        BlowfishSetKey(&ctx, abKey, nLen);
        EXPECT_EQ(0, memcmp(&zero, &ctx, sizeof(ctx))) << "length " << nLen;
    }
    memset(&ctx, 0xA5, sizeof(ctx));
    // A null key with a positive length must take the same path as an empty one, without being
    // read.
    BlowfishSetKey(&ctx, nullptr, 8);
    EXPECT_EQ(0, memcmp(&zero, &ctx, sizeof(ctx)));
}

class BlowfishBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const uint8_t abKey[] = "TestKey-0123456";  // 15 bytes, the store's key length
        // The array has 16 bytes with its terminator; passing 15 keeps the terminator out of the
        // key.
        BlowfishSetKey(&m_ctx, abKey, 15);
    }

    // Reference: pad with zeros, then run each block through the block API
    // with the little-endian mapping.
    std::vector<uint8_t> Reference(const std::vector<uint8_t>& in) const
    {
        std::vector<uint8_t> v = in;
        // Rounds up to whole blocks: 20 gives 27 / 8 * 8 = 24, while 0 and 8 stay as they are, so
        // a full last block gets no extra padding.
        v.resize((in.size() + 7) / 8 * 8, 0);
        for (size_t i = 0; i < v.size(); i += 8) {
            uint32_t l = Le32(&v[i]), r = Le32(&v[i + 4]);
            BlowfishEncryptBlock(&m_ctx, &l, &r);
            PutLe32(&v[i], l);
            PutLe32(&v[i + 4], r);
        }
        return v;
    }

    BlowfishContext m_ctx;
};

TEST_F(BlowfishBuffer, PaddingInPlaceAndSeparate)
{
    struct {
        uint32_t cbLen;
        uint32_t cbPadded;
    } const aCases[] = {{0, 0}, {1, 8}, {2, 8},  {3, 8},   {4, 8},   {5, 8},  {6, 8},
                        {7, 8}, {8, 8}, {9, 16}, {16, 16}, {20, 24}, {23, 24}};
    // The longest case pads to 24 bytes, which leaves at least 16 filler bytes to reveal a write
    // beyond the padding.
    const size_t cbBuf = 40;
    for (const auto& c : aCases) {
        SCOPED_TRACE("length " + std::to_string(c.cbLen));
        std::vector<uint8_t> in(c.cbLen);
        // The step of 13 is odd, so no value repeats within the 23 bytes used at most, and a byte
        // put in the wrong place shows up.
        for (uint32_t i = 0; i < c.cbLen; ++i) in[i] = (uint8_t)(0xF1 - 13 * i);
        const std::vector<uint8_t> expect = Reference(in);
        ASSERT_EQ(c.cbPadded, expect.size());

        // Separate buffers: input untouched, nothing written past the padding.
        const std::vector<uint8_t> inCopy = in;
        std::vector<uint8_t> out(cbBuf, 0xCC);
        EXPECT_EQ(c.cbPadded, BlowfishEncryptBuffer(&m_ctx, in.data(), out.data(), c.cbLen));
        EXPECT_EQ(inCopy, in);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
        EXPECT_EQ(std::vector<uint8_t>(cbBuf - c.cbPadded, 0xCC),
                  std::vector<uint8_t>(out.begin() + c.cbPadded, out.end()));

        // In place, with stale bytes behind the data: they are replaced by
        // zero padding before encryption.
        std::vector<uint8_t> buf(cbBuf, 0xAA);
        std::copy(in.begin(), in.end(), buf.begin());
        EXPECT_EQ(c.cbPadded, BlowfishEncryptBuffer(&m_ctx, buf.data(), buf.data(), c.cbLen));
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin()));
        EXPECT_EQ(std::vector<uint8_t>(cbBuf - c.cbPadded, 0xAA),
                  std::vector<uint8_t>(buf.begin() + c.cbPadded, buf.end()));

        // Decryption with the unpadded length covers the whole last block
        // and gives back the input followed by the zero padding.
        std::vector<uint8_t> plain = in;
        plain.resize(c.cbPadded, 0);
        std::vector<uint8_t> dec(cbBuf, 0xCC);
        // The length is rounded up here too: with 20, all 24 bytes are written, so the destination
        // needs room for the padded length.
        BlowfishDecryptBuffer(&m_ctx, out.data(), dec.data(), c.cbLen);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), dec.begin()));
        EXPECT_EQ(std::vector<uint8_t>(cbBuf - c.cbPadded, 0xCC),
                  std::vector<uint8_t>(dec.begin() + c.cbPadded, dec.end()));

        // The buffer still holds the cipher text of the in-place encryption above, which completes
        // the round trip within one buffer.
        BlowfishDecryptBuffer(&m_ctx, buf.data(), buf.data(), c.cbLen);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.begin()));
    }
}

TEST_F(BlowfishBuffer, EcbEncryptsEqualBlocksEqually)
{
    uint8_t ab[32];
    for (int i = 0; i < 32; ++i) ab[i] = (uint8_t)(i % 8);  // blocks 0, 1 and 3 equal
    ab[16] = 0x55;                                          // block 2 differs
    uint8_t abOut[32];
    ASSERT_EQ(32u, BlowfishEncryptBuffer(&m_ctx, ab, abOut, 32));
    // Blocks start at multiples of 8, so offsets 8 and 24 are blocks 1 and 3. Any chaining between
    // blocks would make them differ from block 0.
    EXPECT_EQ(0, memcmp(abOut, abOut + 8, 8));
    EXPECT_EQ(0, memcmp(abOut, abOut + 24, 8));
    EXPECT_NE(0, memcmp(abOut, abOut + 16, 8));
    // Without this, a function that merely copied its input would pass the three comparisons
    // above.
    EXPECT_NE(0, memcmp(abOut, ab, 8));
}

}  // namespace
