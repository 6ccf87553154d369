/*
 * Checks the bounded string functions at the edges of their buffers. Appending and formatting cut
 * a text that does not fit and report it, FormatMaxPath answers with -1 and an empty string, and
 * bad capacities leave the buffer as it was. The tests compare both the returned value and the
 * text left behind.
 */
#include "common/SafeStr.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringCchCatW, AppendsCutsAndRefusesUnterminated)
{
    struct Case {
        const wchar_t* pszStart;
        size_t cchDest;
        const wchar_t* pszAppend;
        HRESULT hrExpected;
        const wchar_t* pszExpected;
    } cases[] = {
        {L"ab", 8, L"cde", S_OK, L"abcde"},
        {L"ab", 6, L"cde", S_OK, L"abcde"},                          // exactly fills the buffer
        {L"ab", 5, L"cde", STRSAFE_E_INSUFFICIENT_BUFFER, L"abcd"},  // cut to capacity - 1
        {L"", 1, L"x", STRSAFE_E_INSUFFICIENT_BUFFER, L""},
        {L"ab", 8, L"", S_OK, L"ab"},
    };
    for (const Case& c : cases) {
        // Larger than the capacities in the table, so cchDest alone sets the limit.
        wchar_t buf[16];
        wcscpy(buf, c.pszStart);
        EXPECT_EQ(c.hrExpected, StringCchCatW(buf, c.cchDest, c.pszAppend)) << c.pszStart << "+" << c.pszAppend;
        EXPECT_STREQ(c.pszExpected, buf);
    }

    wchar_t full[4] = {L'a', L'b', L'c', L'd'};  // no terminator within the capacity
    EXPECT_EQ(E_INVALIDARG, StringCchCatW(full, 4, L"x"));
    EXPECT_EQ(0, wmemcmp(full, L"abcd", 4));
    wchar_t buf[4] = L"a";
    EXPECT_EQ(E_INVALIDARG, StringCchCatW(buf, 0, L"x"));
    EXPECT_EQ(E_INVALIDARG, StringCchCatW(buf, STRSAFE_MAX_CCH + 1, L"x"));
    EXPECT_STREQ(L"a", buf);
}

TEST(StringCchPrintfW, ExactFitIsSuccessOneMoreIsCut)
{
    wchar_t buf[8];
    EXPECT_EQ(S_OK, StringCchPrintfW(buf, 8, L"%s%d", L"abcd", 123));  // 7 characters in 8
    EXPECT_STREQ(L"abcd123", buf);
    // These 8 characters need 9 places, so the last digit is dropped for the terminator.
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, StringCchPrintfW(buf, 8, L"%s%d", L"abcd", 1234));
    EXPECT_STREQ(L"abcd123", buf);
    // The filler shows that a zero capacity writes nothing, not even a terminator.
    wmemset(buf, L'z', 8);
    EXPECT_EQ(E_INVALIDARG, StringCchPrintfW(buf, 0, L"x"));
    EXPECT_EQ(L'z', buf[0]);
}

TEST(StringCchPrintfW, WideStringArgument)
{
    wchar_t buf[32];
    ASSERT_EQ(S_OK, StringCchPrintfW(buf, 32, L"[%s] %u %X %08x", L"\x00e9t\x00e9", 7u, 0xABu, 0x7Au));
    EXPECT_STREQ(L"[\x00e9t\x00e9] 7 AB 0000007a", buf);
}

TEST(FormatMaxPath, EmptyAndMinusOneWhenTooLong)
{
    wchar_t buf[MAX_PATH];
    // MAX_PATH is 260: 259 characters and the terminator fill it, 260 are one too many.
    std::wstring fits(259, L'a'), tooLong(260, L'a');
    EXPECT_EQ(259, FormatMaxPath(buf, L"%s", fits.c_str()));
    EXPECT_EQ(fits, buf);
    EXPECT_EQ(-1, FormatMaxPath(buf, L"%s", tooLong.c_str()));
    EXPECT_STREQ(L"", buf);
    EXPECT_EQ(14, FormatMaxPath(buf, L"FIE@%lu_%s", 1234ul, L"a.doc"));
    EXPECT_STREQ(L"FIE@1234_a.doc", buf);
}
