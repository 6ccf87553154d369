// Blowfish (64-bit block, 16 rounds) in ECB mode over byte buffers.
//
// Buffers map each 8-byte block onto the two halves little-endian: bytes 0-3
// are L with byte 0 least significant, bytes 4-7 are R. The DRM agent writes
// its data this way, so it must not be changed to the big-endian order of the
// published test vectors. Plain C++ with no platform header.
#ifndef ZEDED_STORE_BLOWFISH_H
#define ZEDED_STORE_BLOWFISH_H

#include <cstdint>

enum {
    BLOWFISH_ROUNDS = 16,
    BLOWFISH_P_WORDS = BLOWFISH_ROUNDS + 2,
    BLOWFISH_S_WORDS = 256,
    BLOWFISH_INIT_WORDS = BLOWFISH_P_WORDS + 4 * BLOWFISH_S_WORDS,
    BLOWFISH_BLOCK_SIZE = 8
};

// The whole key-dependent state; S1..S4 follow P directly, as in the
// initial table.
struct BlowfishContext {
    uint32_t P[BLOWFISH_P_WORDS];
    uint32_t S[4][BLOWFISH_S_WORDS];
};

// Standard initial values (hex digits of pi's fractional part), P then S1..S4.
extern const uint32_t g_dwaBlowfishInit[BLOWFISH_INIT_WORDS];

// Key bytes are taken unsigned and repeated cyclically; bytes past the 72nd
// have no effect. A key length below 1 (or no key) mixes no key bytes in, so
// the context is the expansion of the bare initial table.
void BlowfishSetKey(BlowfishContext* pCtx, const void* pKey, int32_t nKeyLen);

void BlowfishEncryptBlock(const BlowfishContext* pCtx, uint32_t* pdwLeft, uint32_t* pdwRight);
void BlowfishDecryptBlock(const BlowfishContext* pCtx, uint32_t* pdwLeft, uint32_t* pdwRight);

// Encrypts cbLen bytes, completing the last block with zero bytes. pbOut may
// equal pbIn; either way it must hold the padded length, which is returned
// (0 for cbLen 0, in which case nothing is touched). pbIn is read for exactly
// cbLen bytes.
uint32_t BlowfishEncryptBuffer(const BlowfishContext* pCtx, const uint8_t* pbIn, uint8_t* pbOut, uint32_t cbLen);

// Decrypts cbLen rounded up to whole blocks: both buffers must hold that many
// bytes. Padding is left in place for the caller, who knows the true length.
void BlowfishDecryptBuffer(const BlowfishContext* pCtx, const uint8_t* pbIn, uint8_t* pbOut, uint32_t cbLen);

#endif
