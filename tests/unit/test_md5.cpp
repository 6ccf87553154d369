/*
 * Checks the MD5 routines against fixed digests, feeding each message whole, byte by byte and in
 * uneven pieces, since the digest must not depend on how the input was split. Two further tests
 * look inside the context: one at its bytes after Md5Final, the other at the 64-bit message length
 * held in two 32-bit words. A context goes through Md5Init, any number of Md5Update calls and one
 * Md5Final, and needs Md5Init again before reuse.
 */
#include "store/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string DigestHex(const uint8_t* pb)
{
    // Two digits per byte and one NUL: each snprintf writes its own terminator, which the next one
    // overwrites.
    char sz[2 * MD5_DIGEST_SIZE + 1];
    for (int i = 0; i < MD5_DIGEST_SIZE; ++i) snprintf(sz + 2 * i, 3, "%02x", pb[i]);
    return sz;
}

// Feeds the message in pieces whose sizes cycle through aSizes, starting at
// index iStart, so that piece boundaries fall at varying block offsets.
std::string Md5InPieces(const std::vector<uint8_t>& msg, const std::vector<uint32_t>& aSizes, size_t iStart)
{
    Md5Context ctx;
    Md5Init(&ctx);
    size_t off = 0;
    // A size of 0 moves i but not off, so aSizes needs at least one non-zero entry for the loop to
    // end. An empty message gets no Md5Update at all.
    for (size_t i = iStart; off < msg.size(); ++i) {
        uint32_t cb = aSizes[i % aSizes.size()];
        if (cb > msg.size() - off) cb = (uint32_t)(msg.size() - off);
        Md5Update(&ctx, msg.data() + off, cb);
        off += cb;
    }
    uint8_t abDigest[MD5_DIGEST_SIZE];
    Md5Final(abDigest, &ctx);
    return DigestHex(abDigest);
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Pattern(size_t cb)
{
    std::vector<uint8_t> v(cb);
    // Kept to 8 bits, the values repeat only after 256 bytes, so neighbouring 64-byte blocks
    // differ and a swapped or repeated block changes the digest.
    for (size_t i = 0; i < cb; ++i) v[i] = (uint8_t)(i * 7 + 3);
    return v;
}

struct Md5Case {
    std::vector<uint8_t> msg;
    const char* pszDigest;
};

// Padding takes one byte and the length eight, so 55 bytes fill a block exactly (55 + 1 + 8 = 64)
// while 56 need a second one. 119 and 120 are the same pair one block later.
std::vector<Md5Case> Cases()
{
    return {
        // RFC 1321 test suite
        {Bytes(""), "d41d8cd98f00b204e9800998ecf8427e"},
        {Bytes("a"), "0cc175b9c0f1b6a831c399e269772661"},
        {Bytes("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {Bytes("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
        {Bytes("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
        {Bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), "d174ab98d277d9f5a5611c2c9f419d9f"},
        {Bytes("1234567890123456789012345678901234567890"
               "1234567890123456789012345678901234567890"),
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the point where the length no longer fits the last block.
        {Pattern(55), "52c0e574e1198de5fe3f8f11440dcb1b"},
        {Pattern(56), "46c9907fc908ee68b1e7b8e71286a518"},
        {Pattern(57), "1c805dd236c35cab25fcb1bc73802c51"},
        {Pattern(63), "a62f6d59e837867693f042f5b8f5a236"},
        {Pattern(64), "7160b8fb5e9e4023d549c3971fbaeead"},
        {Pattern(65), "70bd662e7aefbda85a0f7244167b7897"},
        {Pattern(119), "e84905d4214f4d1ca56c2cdcc152b143"},
        {Pattern(120), "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
        {Pattern(1000), "10046f077f2082ac19676b8079f1cb1a"},
        {std::vector<uint8_t>(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
}

TEST(Md5, KnownDigestsWhateverTheSplit)
{
    // From index 0 the pieces 0, 1 and 63 complete a block exactly, 64 is then a whole block, and
    // 65 leaves one byte pending.
    const std::vector<uint32_t> aUneven = {0, 1, 63, 64, 65, 0, 7, 130};
    for (const Md5Case& c : Cases()) {
        SCOPED_TRACE("message of " + std::to_string(c.msg.size()) + " bytes");
        Md5Context ctx;
        Md5Init(&ctx);
        Md5Update(&ctx, c.msg.data(), (uint32_t)c.msg.size());
        uint8_t abDigest[MD5_DIGEST_SIZE];
        Md5Final(abDigest, &ctx);
        EXPECT_EQ(c.pszDigest, DigestHex(abDigest));

        EXPECT_EQ(c.pszDigest, Md5InPieces(c.msg, {1}, 0));
        for (size_t iStart = 0; iStart < aUneven.size(); ++iStart)
            EXPECT_EQ(c.pszDigest, Md5InPieces(c.msg, aUneven, iStart)) << "start " << iStart;
    }
}

TEST(Md5, FinalZeroesTheWholeContext)
{
    Md5Context ctx;
    // Filling with a non-zero byte first means that zeroes found at the end were written by the
    // MD5 code and were not there by chance.
    memset(&ctx, 0xA5, sizeof(ctx));
    Md5Init(&ctx);
    const std::vector<uint8_t> msg = Pattern(70);  // leaves 6 bytes pending
    Md5Update(&ctx, msg.data(), (uint32_t)msg.size());
    uint8_t abDigest[MD5_DIGEST_SIZE];
    Md5Final(abDigest, &ctx);

    const std::vector<uint8_t> zero(sizeof(ctx), 0);
    EXPECT_EQ(0, memcmp(zero.data(), &ctx, sizeof(ctx)));

    // Reinitialised, it gives correct digests again.
    Md5Init(&ctx);
    Md5Update(&ctx, "abc", 3);
    Md5Final(abDigest, &ctx);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", DigestHex(abDigest));
}

// Messages of 512 MiB and more carry into the high word; start just below.
TEST(Md5, BitCountCarriesIntoHighWord)
{
    Md5Context ctx;
    Md5Init(&ctx);
    ctx.bits[0] = 0xFFFFFC00;  // a whole number of blocks, none pending
    const std::vector<uint8_t> msg = Pattern(200);
    Md5Update(&ctx, msg.data(), (uint32_t)msg.size());
    EXPECT_EQ(0x240u, ctx.bits[0]);  // 0xFFFFFC00 + 200 * 8, wrapped
    // Md5Init left the high word at 0, so the 1 is the carry alone.
    EXPECT_EQ(1u, ctx.bits[1]);
}

}  // namespace
