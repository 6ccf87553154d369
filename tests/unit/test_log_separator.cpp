// The writer's stand-ins for characters that would put the separator into a record: where
// the separator would be completed inside the text, or by the record's own separator behind
// a text that ends in its first two bytes, and where "?" itself would complete it. The
// positions count from the record's first byte, behind this thread's prefix.
#include "support/TestEnv.h"

#include "common/Log.h"
#include "common/LogFormat.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

size_t PrefixLength()
{
    char sz[64];
    snprintf(sz, sizeof(sz), "\r\n<E>[00/00 00:00:00][%04lX:%04lX] ", GetCurrentProcessId(), GetCurrentThreadId());
    return strlen(sz);
}

std::wstring FromAnsi(const std::string& bytes)
{
    wchar_t sz[512];
    int cch = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), sz, 512);
    return std::wstring(sz, static_cast<size_t>(cch > 0 ? cch : 0));
}

TEST(LogSeparator, ACharacterThatWouldCompleteTheSeparatorIsWrittenAsAStandIn)
{
    if (GetACP() != 1252) GTEST_SKIP() << "the bytes below are characters of code page 1252";
    AttachLibraryOnce();
    const size_t cchPrefix = PrefixLength();
    struct Case {
        const char* pszLabel;
        size_t ofs;            // the record position of the first byte below
        const char* pszBytes;  // the message's bytes from there, to its end
        const char* pszWritten;
    } cases[] = {
        // Scrambled at 200 to 202 these give "@!@".
        {"the separator inside the text", 200, "w\x17uend", "w\x17?end"},
        // At 128 a "?" is scrambled to "@" itself.
        {"where a question mark would complete it", 126, "\xC1\xA1?end", "\xC1\xA1_end"},
        // "@!" at the end, and the record's separator behind it.
        {"the text ending in the separator's first two bytes", 150, ")I", ")?"},
        {"the same where a question mark would end it so", 224, "_?", "__"},
        // In plain text, within the first 128 bytes no ASCII is scrambled to "@" or "!".
        {"the separator's characters as they are", 0, "mail@!@host", "mail@!@host"},
    };
    for (const Case& c : cases) {
        ResetDeRuz();
        size_t cchFiller = c.ofs > cchPrefix ? c.ofs - cchPrefix : 0;
        std::wstring message = std::wstring(cchFiller, L'x') + FromAnsi(c.pszBytes);
        WriteLog(LOG_ERROR, L"%s", message.c_str());

        std::vector<LogLine> lines = ReadLog();
        ASSERT_EQ(1u, lines.size()) << c.pszLabel;
        EXPECT_EQ(LOGPIECE_RECORD, lines[0].eKind) << c.pszLabel;
        EXPECT_EQ(std::string(cchFiller, 'x') + c.pszWritten, lines[0].message) << c.pszLabel;
        std::string stored = ReadBytes(LogFiles()[0]);
        EXPECT_EQ(stored.size() - LOG_SEPARATOR_LEN, stored.find(LOG_RECORD_SEPARATOR)) << c.pszLabel;
    }
    ResetDeRuz();
}

}  // namespace
