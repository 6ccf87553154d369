// Little-endian 32-bit loads and stores at any alignment, for the primitives.
// Internal linkage, so they cannot collide with similar helpers elsewhere.
#ifndef ZEDED_STORE_BYTEORDER_H
#define ZEDED_STORE_BYTEORDER_H

#include <cstdint>
#include <cstring>

// On a little-endian host a memcpy is one plain move; GCC does not always
// merge the byte-wise form, the stores in particular.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ZED_HOST_LITTLE_ENDIAN 1
#elif defined(_WIN32)
#define ZED_HOST_LITTLE_ENDIAN 1
#else
#define ZED_HOST_LITTLE_ENDIAN 0
#endif

static inline uint32_t LoadLe32(const uint8_t* pb)
{
#if ZED_HOST_LITTLE_ENDIAN
    uint32_t dw;
    memcpy(&dw, pb, sizeof(dw));
    return dw;
#else
    return (uint32_t)pb[0] | ((uint32_t)pb[1] << 8) | ((uint32_t)pb[2] << 16) | ((uint32_t)pb[3] << 24);
#endif
}

static inline void StoreLe32(uint8_t* pb, uint32_t dw)
{
#if ZED_HOST_LITTLE_ENDIAN
    memcpy(pb, &dw, sizeof(dw));
#else
    pb[0] = (uint8_t)dw;
    pb[1] = (uint8_t)(dw >> 8);
    pb[2] = (uint8_t)(dw >> 16);
    pb[3] = (uint8_t)(dw >> 24);
#endif
}

#endif
