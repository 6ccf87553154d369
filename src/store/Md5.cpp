/*
 * Computes an MD5 digest over data that may arrive in pieces. Md5Init sets the starting state,
 * Md5Update counts the bits and compresses each 64-byte block as soon as it is complete, and
 * Md5Final adds the padding and length, writes the digest and clears the context. The bit count
 * also tells how many bytes wait in the context's block, so count and block must change together.
 * Transform does the compression and is the only code that changes the state between the start and
 * the final clearing.
 */
#include "Md5.h"

#include <cstring>

#include "ByteOrder.h"

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// F in its select form, which needs one operation less than the textbook
// one. G's two terms have no bit in common, so they are added separately:
// (c & ~d) does not wait for b, the newest word, which shortens the chain.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// The message word and constant are added first: they are ready long before b.
#define MD5_STEP(f, a, b, c, d, w, k, s) \
    do {                                 \
        (a) += (w) + (uint32_t)(k);      \
        (a) += f((b), (c), (d));         \
        (a) = Rotl((a), (s)) + (b);      \
    } while (0)

#define MD5_STEP_G(a, b, c, d, w, k, s)            \
    do {                                           \
        (a) += (w) + (uint32_t)(k) + ((c) & ~(d)); \
        (a) += (b) & (d);                          \
        (a) = Rotl((a), (s)) + (b);                \
    } while (0)

// One compression of a 64-byte block, taken as 16 little-endian words.
void Transform(uint32_t* pdwState, const uint8_t* pb)
{
    // The words are loaded one by one because pb may point into the caller's data at any
    // alignment.
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(pb + 4 * i);

    // The rounds work on copies, as the old state is needed once more at the end.
    uint32_t a = pdwState[0], b = pdwState[1], c = pdwState[2], d = pdwState[3];

    // Each step overwrites its first argument. Instead of moving values between variables, the
    // next step names them rotated by one place: a, d, c, b. Round 1 takes the message words in
    // order.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // Round 2 takes word (5i + 1) mod 16 at step i: 1, 6, 11, 0 and so on.
    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round 3 takes word (3i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round 4 takes word 7i mod 16: 0, 7, 14, 5 and so on.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // The result is added to the old state, not stored over it; this chains the blocks and keeps
    // the compression from simply being run backwards.
    pdwState[0] += a;
    pdwState[1] += b;
    pdwState[2] += c;
    pdwState[3] += d;
}

#undef MD5_STEP_G
#undef MD5_STEP
#undef MD5_I
#undef MD5_H
#undef MD5_F

}  // namespace

void Md5Init(Md5Context* pCtx)
{
    if (!pCtx) return;
    pCtx->state[0] = 0x67452301;
    pCtx->state[1] = 0xEFCDAB89;
    pCtx->state[2] = 0x98BADCFE;
    pCtx->state[3] = 0x10325476;
    // The block needs no clearing: a count of zero means that none of its bytes is pending.
    pCtx->bits[0] = 0;
    pCtx->bits[1] = 0;
}

// How the message is divided among calls does not affect the digest; only the bytes and their
// order do.
void Md5Update(Md5Context* pCtx, const void* pData, uint32_t cbLen)
{
    if (!pCtx || !pData || cbLen == 0) return;
    const uint8_t* pb = static_cast<const uint8_t*>(pData);

    // 64-bit bit count in two words: carry out of the low word, and the three
    // top bits of cbLen that the shift drops.
    const uint32_t dwOld = pCtx->bits[0];
    pCtx->bits[0] = dwOld + (cbLen << 3);
    if (pCtx->bits[0] < dwOld) pCtx->bits[1]++;
    // For 0x20000001 bytes the shift by 3 leaves just 8 in the low word, and this adds the missing
    // 1 to the high word.
    pCtx->bits[1] += cbLen >> 29;

    // Taken from the count before this call: 560 bits are 70 bytes, so 6 are pending. The low word
    // is enough, because its wrap at 2^32 bits is a whole number of blocks.
    uint32_t cbUsed = (dwOld >> 3) & (MD5_BLOCK_SIZE - 1);
    if (cbUsed != 0) {
        const uint32_t cbFree = MD5_BLOCK_SIZE - cbUsed;
        if (cbLen < cbFree) {
            memcpy(pCtx->block + cbUsed, pb, cbLen);
            return;
        }
        memcpy(pCtx->block + cbUsed, pb, cbFree);
        // A block that is exactly filled is compressed at once, so at most 63 bytes are pending
        // between calls. Md5Final relies on that for its first padding byte.
        Transform(pCtx->state, pCtx->block);
        pb += cbFree;
        cbLen -= cbFree;
    }

    // Whole blocks straight from the caller's data, without copying.
    while (cbLen >= MD5_BLOCK_SIZE) {
        Transform(pCtx->state, pb);
        pb += MD5_BLOCK_SIZE;
        cbLen -= MD5_BLOCK_SIZE;
    }
    // The 0 to 63 bytes left go to the start of the block, which holds nothing pending by now.
    memcpy(pCtx->block, pb, cbLen);
}

void Md5Final(uint8_t* pbDigest, Md5Context* pCtx)
{
    // Without a context the digest buffer is left unwritten.
    if (!pCtx) return;
    uint32_t cbUsed = (pCtx->bits[0] >> 3) & (MD5_BLOCK_SIZE - 1);
    pCtx->block[cbUsed++] = 0x80;

    // The length needs the last 8 bytes of a block; without room for it the
    // padding runs into one more block.
    if (cbUsed > MD5_BLOCK_SIZE - 8) {
        // With 55 pending bytes cbUsed is 56 and the length still fits; with 56 it is 57, so this
        // block is filled with zeros and compressed, and the length goes into the next.
        memset(pCtx->block + cbUsed, 0, MD5_BLOCK_SIZE - cbUsed);
        Transform(pCtx->state, pCtx->block);
        cbUsed = 0;
    }
    memset(pCtx->block + cbUsed, 0, MD5_BLOCK_SIZE - 8 - cbUsed);
    // The padding was written directly into the block, not through Md5Update, so the count still
    // covers the message alone.
    StoreLe32(pCtx->block + 56, pCtx->bits[0]);
    StoreLe32(pCtx->block + 60, pCtx->bits[1]);
    Transform(pCtx->state, pCtx->block);

    // A null pbDigest skips only the output; the context is cleared all the same.
    if (pbDigest) {
        for (int i = 0; i < 4; ++i) StoreLe32(pbDigest + 4 * i, pCtx->state[i]);
    }
    // Leave nothing of the message or its digest behind.
    memset(pCtx, 0, sizeof(*pCtx));
}
