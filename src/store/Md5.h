// MD5 message digest (RFC 1321). Plain C++ with no platform header.
#ifndef ZEDED_STORE_MD5_H
#define ZEDED_STORE_MD5_H

#include <cstdint>

enum { MD5_BLOCK_SIZE = 64, MD5_DIGEST_SIZE = 16 };

struct Md5Context {
    uint32_t state[4];              // chaining words A, B, C, D
    uint32_t bits[2];               // message length in bits, low word first
    uint8_t block[MD5_BLOCK_SIZE];  // pending bytes of the incomplete block
};

void Md5Init(Md5Context* pCtx);
void Md5Update(Md5Context* pCtx, const void* pData, uint32_t cbLen);
// Writes the 16-byte digest and zeroes the whole context; Md5Init it again
// before reuse.
void Md5Final(uint8_t* pbDigest, Md5Context* pCtx);

#endif
