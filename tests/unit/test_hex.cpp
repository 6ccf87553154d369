/*
 * Runs HexEncodeW into buffers prefilled with a sentinel that no hex digit or NUL equals. Written
 * then turns the buffer into text and checks both the terminator's place and the untouched tail.
 */
#include "store/HexEncode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const ZWCHAR kSentinel = 0x7777;

// The output as text up to its NUL, checking that a NUL is there and that
// nothing after it was written.
std::string Written(const std::vector<ZWCHAR>& buf, size_t cchExpected)
{
    std::string s;
    size_t i = 0;
    // A unit of 0x80 or more becomes '?', because a plain narrowing could hide it: 0x0141 would
    // turn into 'A'.
    for (; i < buf.size() && buf[i] != 0; ++i) s.push_back(buf[i] < 0x80 ? (char)buf[i] : '?');
    EXPECT_EQ(cchExpected, i) << "terminator position";
    for (size_t k = i + 1; k < buf.size(); ++k) EXPECT_EQ(kSentinel, buf[k]) << "written past the terminator at " << k;
    return s;
}

TEST(HexEncodeW, UpperCaseHighNibbleFirst)
{
    const uint8_t ab[] = {0x0A, 0xFF};
    std::vector<ZWCHAR> buf(8, kSentinel);
    HexEncodeW(buf.data(), ab, 2);
    EXPECT_EQ("0AFF", Written(buf, 4));
}

TEST(HexEncodeW, NoBytesGiveOnlyTheTerminator)
{
    const uint8_t ab[] = {0x12};
    // The last length is the smallest int32_t, written as a subtraction because 2147483648 does
    // not fit an int.
    for (int32_t cb : {0, -1, -2147483647 - 1}) {
        std::vector<ZWCHAR> buf(4, kSentinel);
        HexEncodeW(buf.data(), ab, cb);
        EXPECT_EQ("", Written(buf, 0)) << "length " << cb;
    }
}

TEST(HexEncodeW, EveryByteValue)
{
    std::vector<uint8_t> data(256);
    std::string expect;
    for (int i = 0; i < 256; ++i) {
        data[i] = (uint8_t)i;
        char sz[3];
        snprintf(sz, sizeof(sz), "%02X", i);
        expect += sz;
    }
    // 512 digits, the terminator and three sentinels.
    std::vector<ZWCHAR> buf(2 * 256 + 4, kSentinel);
    HexEncodeW(buf.data(), data.data(), 256);
    EXPECT_EQ(expect, Written(buf, 512));
}

}  // namespace
