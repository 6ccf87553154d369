// WideStrBuf: its block with the capacity in front, appending, clearing and exact growth.
#include "policy/WideStrBuf.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

// The capacity as the block stores it, in the four bytes in front of the characters.
DWORD StoredCapacity(const WideStrBuf& buf)
{
    DWORD cch = 0;
    memcpy(&cch, reinterpret_cast<const BYTE*>(buf.GetChars()) - sizeof(DWORD), sizeof(DWORD));
    return cch;
}

// The four bytes behind the last character slot are zero.
bool TailIsZero(const WideStrBuf& buf)
{
    const BYTE* pbTail = reinterpret_cast<const BYTE*>(buf.GetChars() + StoredCapacity(buf));
    return pbTail[0] == 0 && pbTail[1] == 0 && pbTail[2] == 0 && pbTail[3] == 0;
}

TEST(WideStrBuf, StartsEmptyWithItsCapacityInFrontOfTheCharacters)
{
    WideStrBuf buf(520);
    EXPECT_STREQ(L"", buf.GetChars());
    EXPECT_EQ(520u, StoredCapacity(buf));
    EXPECT_EQ(520u, buf.GetCapacity());
    EXPECT_TRUE(TailIsZero(buf));
}

TEST(WideStrBuf, NullAndEmptyAppendsChangeNothingAndAppendsChain)
{
    WideStrBuf buf(8);
    buf.Append(L"ab").Append(NULL).Append(L"").Append(L"c");
    EXPECT_STREQ(L"abc", buf.GetChars());
    EXPECT_EQ(8u, StoredCapacity(buf));
}

TEST(WideStrBuf, ClearKeepsTheBlock)
{
    WideStrBuf buf(4);
    buf.Append(L"abcdefgh");
    const wchar_t* pszBefore = buf.GetChars();
    buf.Clear();
    EXPECT_STREQ(L"", buf.GetChars());
    EXPECT_EQ(pszBefore, buf.GetChars());
    EXPECT_EQ(9u, StoredCapacity(buf));
    buf.Append(L"xy");
    EXPECT_STREQ(L"xy", buf.GetChars());
}

TEST(WideStrBuf, GrowsToExactlyWhatAnAppendNeeds)
{
    WideStrBuf buf(4);
    const struct {
        const wchar_t* pszAppend;
        const wchar_t* pszText;
        DWORD cchCapacity;
    } steps[] = {
        {L"abc", L"abc", 4},  // fills it exactly: no growth
        {L"d", L"abcd", 5},
        {L"efgh", L"abcdefgh", 9},
        {L"", L"abcdefgh", 9},
    };
    for (const auto& s : steps) {
        buf.Append(s.pszAppend);
        EXPECT_STREQ(s.pszText, buf.GetChars()) << s.pszText;
        EXPECT_EQ(s.cchCapacity, StoredCapacity(buf)) << s.pszText;
        EXPECT_TRUE(TailIsZero(buf)) << s.pszText;
    }

    // Hundreds of appends past the first capacity: nothing lost, no spare room.
    WideStrBuf list(520);
    std::wstring expected;
    for (int i = 0; i < 200; ++i) {
        std::wstring entry = L".X" + std::to_wstring(i);
        list.Append(entry.c_str()).Append(L";");
        expected += entry + L";";
    }
    ASSERT_GT(expected.size(), 519u);
    EXPECT_EQ(expected, list.GetChars());
    EXPECT_EQ(expected.size() + 1, StoredCapacity(list));
}

TEST(WideStrBuf, WithoutCapacityItIsEmptyAndGrowsOnFirstUse)
{
    WideStrBuf buf(0);
    EXPECT_STREQ(L"", buf.GetChars());
    buf.Clear();
    EXPECT_EQ(1u, StoredCapacity(buf));
    buf.Append(L"x");
    EXPECT_STREQ(L"x", buf.GetChars());
    EXPECT_EQ(2u, StoredCapacity(buf));
}

}  // namespace
