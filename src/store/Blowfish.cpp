#include "Blowfish.h"

#include <cstring>

#include "ByteOrder.h"

static_assert(sizeof(BlowfishContext) == BLOWFISH_INIT_WORDS * sizeof(uint32_t),
              "the context must be exactly P followed by the four S-boxes");

#if defined(__GNUC__)
#define BF_INLINE inline __attribute__((always_inline))
#else
#define BF_INLINE inline
#endif

namespace {

// The round function, with the S-boxes passed as locals so the compiler keeps
// their addresses in registers across the unrolled rounds.
#define BF_F(x) (((s0[(x) >> 24] + s1[((x) >> 16) & 0xFF]) ^ s2[((x) >> 8) & 0xFF]) + s3[(x)&0xFF])

// Two rounds without the exchange: the halves simply swap roles.
#define BF_ROUND2(p0, p1) \
    do {                  \
        l ^= (p0);        \
        r ^= BF_F(l);     \
        r ^= (p1);        \
        l ^= BF_F(r);     \
    } while (0)

BF_INLINE void Encrypt(const BlowfishContext* pCtx, uint32_t& dwLeft, uint32_t& dwRight)
{
    const uint32_t* p = pCtx->P;
    const uint32_t* s0 = pCtx->S[0];
    const uint32_t* s1 = pCtx->S[1];
    const uint32_t* s2 = pCtx->S[2];
    const uint32_t* s3 = pCtx->S[3];
    uint32_t l = dwLeft;
    uint32_t r = dwRight;
    BF_ROUND2(p[0], p[1]);
    BF_ROUND2(p[2], p[3]);
    BF_ROUND2(p[4], p[5]);
    BF_ROUND2(p[6], p[7]);
    BF_ROUND2(p[8], p[9]);
    BF_ROUND2(p[10], p[11]);
    BF_ROUND2(p[12], p[13]);
    BF_ROUND2(p[14], p[15]);
    // After an even number of rounds with the last exchange undone, the halves
    // come out crossed.
    dwLeft = r ^ p[17];
    dwRight = l ^ p[16];
}

BF_INLINE void Decrypt(const BlowfishContext* pCtx, uint32_t& dwLeft, uint32_t& dwRight)
{
    const uint32_t* p = pCtx->P;
    const uint32_t* s0 = pCtx->S[0];
    const uint32_t* s1 = pCtx->S[1];
    const uint32_t* s2 = pCtx->S[2];
    const uint32_t* s3 = pCtx->S[3];
    uint32_t l = dwLeft;
    uint32_t r = dwRight;
    BF_ROUND2(p[17], p[16]);
    BF_ROUND2(p[15], p[14]);
    BF_ROUND2(p[13], p[12]);
    BF_ROUND2(p[11], p[10]);
    BF_ROUND2(p[9], p[8]);
    BF_ROUND2(p[7], p[6]);
    BF_ROUND2(p[5], p[4]);
    BF_ROUND2(p[3], p[2]);
    dwLeft = r ^ p[0];
    dwRight = l ^ p[1];
}

#undef BF_ROUND2
#undef BF_F

}  // namespace

void BlowfishSetKey(BlowfishContext* pCtx, const void* pKey, int32_t nKeyLen)
{
    if (!pCtx) return;
    memcpy(pCtx->P, g_dwaBlowfishInit, sizeof(pCtx->P));
    memcpy(pCtx->S, g_dwaBlowfishInit + BLOWFISH_P_WORDS, sizeof(pCtx->S));

    if (pKey && nKeyLen > 0) {
        const uint8_t* pbKey = static_cast<const uint8_t*>(pKey);
        int32_t j = 0;
        for (int i = 0; i < BLOWFISH_P_WORDS; ++i) {
            uint32_t dw = 0;
            for (int k = 0; k < 4; ++k) {
                dw = (dw << 8) | pbKey[j];  // uint8_t: no sign extension
                if (++j == nKeyLen) j = 0;
            }
            pCtx->P[i] ^= dw;
        }
    }

    // Each encryption starts from the previous result and already sees the
    // words replaced before it.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < BLOWFISH_P_WORDS; i += 2) {
        Encrypt(pCtx, l, r);
        pCtx->P[i] = l;
        pCtx->P[i + 1] = r;
    }
    for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < BLOWFISH_S_WORDS; i += 2) {
            Encrypt(pCtx, l, r);
            pCtx->S[b][i] = l;
            pCtx->S[b][i + 1] = r;
        }
    }
}

void BlowfishEncryptBlock(const BlowfishContext* pCtx, uint32_t* pdwLeft, uint32_t* pdwRight)
{
    Encrypt(pCtx, *pdwLeft, *pdwRight);
}

void BlowfishDecryptBlock(const BlowfishContext* pCtx, uint32_t* pdwLeft, uint32_t* pdwRight)
{
    Decrypt(pCtx, *pdwLeft, *pdwRight);
}

uint32_t BlowfishEncryptBuffer(const BlowfishContext* pCtx, const uint8_t* pbIn, uint8_t* pbOut, uint32_t cbLen)
{
    // Past 0xFFFFFFF8 the padded length does not fit in 32 bits; no buffer
    // that large can exist for our callers.
    if (cbLen == 0 || cbLen > 0xFFFFFFF8u || !pCtx || !pbIn || !pbOut) return 0;

    const uint32_t cbFull = cbLen & ~(uint32_t)(BLOWFISH_BLOCK_SIZE - 1);
    for (uint32_t off = 0; off < cbFull; off += BLOWFISH_BLOCK_SIZE) {
        uint32_t l = LoadLe32(pbIn + off);
        uint32_t r = LoadLe32(pbIn + off + 4);
        Encrypt(pCtx, l, r);
        StoreLe32(pbOut + off, l);
        StoreLe32(pbOut + off + 4, r);
    }

    const uint32_t cbTail = cbLen - cbFull;
    if (cbTail == 0) return cbLen;

    // The tail goes through a zeroed local block, so the input is never read
    // past cbLen, and in place or not the output ends in the same ciphertext.
    uint8_t abBlock[BLOWFISH_BLOCK_SIZE] = {};
    memcpy(abBlock, pbIn + cbFull, cbTail);
    uint32_t l = LoadLe32(abBlock);
    uint32_t r = LoadLe32(abBlock + 4);
    Encrypt(pCtx, l, r);
    StoreLe32(pbOut + cbFull, l);
    StoreLe32(pbOut + cbFull + 4, r);
    return cbFull + BLOWFISH_BLOCK_SIZE;
}

void BlowfishDecryptBuffer(const BlowfishContext* pCtx, const uint8_t* pbIn, uint8_t* pbOut, uint32_t cbLen)
{
    if (cbLen == 0 || !pCtx || !pbIn || !pbOut) return;

    // A partial final block is still processed whole.
    const uint32_t cBlocks = (cbLen - 1) / BLOWFISH_BLOCK_SIZE + 1;
    for (uint32_t i = 0; i < cBlocks; ++i) {
        const uint8_t* pbSrc = pbIn + i * BLOWFISH_BLOCK_SIZE;
        uint8_t* pbDst = pbOut + i * BLOWFISH_BLOCK_SIZE;
        uint32_t l = LoadLe32(pbSrc);
        uint32_t r = LoadLe32(pbSrc + 4);
        Decrypt(pCtx, l, r);
        StoreLe32(pbDst, l);
        StoreLe32(pbDst + 4, r);
    }
}
