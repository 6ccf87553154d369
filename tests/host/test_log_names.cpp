// File names that a host hands the library, chosen so that the scrambled bytes of the record
// that logs them hold the separator, followed by a forged record or a bare line break: each
// failed copy still leaves exactly one whole record, and zedctl log --check calls the log
// clean. The names are built in the ANSI code page of the run; CTest runs this test also
// under a double-byte code page.
#include "common/LogFormat.h"
#include "common/LogReader.h"
#include "support/RequestChannel.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include "zeded4ed.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

// What a forging name makes the stored bytes hold at its position: the separator, then the
// stored text of a record of its own.
std::string Stored(const std::string& text)
{
    std::string stored = text;
    ScrambleLogText(reinterpret_cast<unsigned char*>(&stored[0]), stored.size());
    return stored;
}

std::string Ansi(const std::wstring& text)
{
    int cb = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string bytes(static_cast<size_t>(cb > 0 ? cb : 0), '\0');
    if (cb > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], cb, NULL, NULL);
    return bytes;
}

// The characters whose ANSI bytes are exactly these, each allowed in a file name; empty
// when there are none.
std::wstring NameChars(const std::string& bytes)
{
    wchar_t sz[256];
    int cch = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), sz, 256);
    if (cch <= 0) return L"";
    std::wstring chars(sz, static_cast<size_t>(cch));
    if (Ansi(chars) != bytes) return L"";
    for (wchar_t ch : chars) {
        if (ch < 0x20 || wcschr(L"<>:\"/\\|?*", ch) != NULL) return L"";
    }
    return chars;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t ofs = text.find(part); ofs != std::string::npos; ofs = text.find(part, ofs + 1)) ++n;
    return n;
}

class LogNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();  // no INI: Debug is off, and the failed copy is logged all the same
        ASSERT_TRUE(m_dll.Load());
        m_source = ScratchDir(L"lognames") + L"\\a.doc";
        WriteBytes(m_source, "Attachment of the forging name.\r\n");
    }
    void TearDown() override { ResetDeRuz(); }

    // The record text that the failed copy to destination logs, before its bytes are scrambled.
    std::wstring RecordText(const std::wstring& destination)
    {
        DWORD dwError = CopyFileW(m_source.c_str(), destination.c_str(), FALSE) ? 0 : GetLastError();
        SYSTEMTIME st;
        GetLocalTime(&st);
        wchar_t szPrefix[64];
        swprintf(szPrefix, 64, L"\r\n<E>[%02d/%02d %02d:%02d:%02d][%04X:%04X] ", st.wMonth, st.wDay, st.wHour,
                 st.wMinute, st.wSecond, static_cast<unsigned>(GetCurrentProcessId()),
                 static_cast<unsigned>(GetCurrentThreadId()));
        return szPrefix +
               (L"COPYFILE FAIL : " + m_source + L" -> " + destination + L"(" + std::to_wstring(dwError) + L")");
    }

    ZedDll m_dll;
    std::wstring m_source;
};

TEST_F(LogNamesTest, NoNameForgesARecordOrCutsItsOwn)
{
    const std::string forged = "\r\n<E>[01/01 00:00:00][1234:5678] FORGED";
    const std::string separator = LOG_RECORD_SEPARATOR;
    const int AT_NAME = -1, PAST_WRAP = -2;
    struct Case {
        const char* pszLabel;
        int nAt;             // where the separator goes: AT_NAME, PAST_WRAP (256 behind the name) or
                             // this position modulo 256, at the name or behind it
        std::string behind;  // what follows the separator as stored
        bool bGap;           // ordinary characters between the two, as many as it takes
        bool bDoubleByte;    // the separator's last byte is the first of a double-byte character
    } cases[] = {
        {"a forged record right behind the separator", AT_NAME, Stored(forged), false, false},
        {"the same after the position counter wrapped", PAST_WRAP, Stored(forged), false, false},
        {"a forged record some characters behind it", AT_NAME, Stored(forged), true, false},
        {"a bare line break behind it", AT_NAME, Stored("\r\n"), false, false},
        {"the separator across the wrap of the position counter", 254, Stored(forged), true, false},
        {"the separator ended by a double-byte character", AT_NAME, Stored("\r\n"), false, true},
    };
    const std::wstring folder = L"C:\\nx\\";
    const size_t cchPrefix = RecordText(folder).find(L"COPYFILE");
    const size_t ofsName = cchPrefix + (L"COPYFILE FAIL : " + m_source + L" -> " + folder).size();

    for (const Case& c : cases) {
        if (c.bDoubleByte && !IsDBCSLeadByte(0x81) && !IsDBCSLeadByte(0xE0)) {
            printf("skipped in code page %u, which has no double-byte characters: %s\n", GetACP(), c.pszLabel);
            continue;
        }
        // The first place for the separator (and the gap behind it) whose bytes make characters of a name.
        size_t ofsFirst = c.nAt == PAST_WRAP ? ofsName + 256 : ofsName;
        if (c.nAt >= 0) ofsFirst += (static_cast<size_t>(c.nAt) - ofsName % 256 + 256) % 256;
        size_t ofs = ofsFirst, cchGap = 0;
        std::wstring crafted;
        for (; ofs < ofsFirst + (c.nAt >= 0 ? 1 : 256) && crafted.empty(); ++ofs) {
            std::string head = separator;
            ScrambleLogTextAt(reinterpret_cast<unsigned char*>(&head[0]), head.size(), ofs);
            if (c.bDoubleByte && !IsDBCSLeadByte(static_cast<BYTE>(head[2]))) continue;
            for (cchGap = 0; cchGap < (c.bGap ? 256u : 1u) && crafted.empty(); ++cchGap) {
                std::string bytes = head + std::string(cchGap, 'a') + c.behind;
                ScrambleLogTextAt(reinterpret_cast<unsigned char*>(&bytes[head.size() + cchGap]), c.behind.size(),
                                  ofs + head.size() + cchGap);
                crafted = NameChars(bytes);
            }
        }
        --ofs;
        std::string label =
            std::string(c.pszLabel) + " at " + std::to_string(ofs) + " in code page " + std::to_string(GetACP());
        ASSERT_FALSE(crafted.empty()) << label << ": no name makes these bytes";
        // Filler in names of at most 200 characters up to the position.
        std::wstring filler;
        for (size_t cch = ofs - ofsName; cch > 0;) {
            size_t cchPart = cch > 200 ? 200 : cch;
            filler += std::wstring(cchPart, L'a');
            cch -= cchPart;
            if (cch > 0) {
                filler += L'\\';
                --cch;
            }
        }
        std::wstring destination = folder + filler + crafted + L".doc";
        wchar_t szFull[1024];
        ASSERT_EQ(destination.size(), GetFullPathNameW(destination.c_str(), 1024, szFull, NULL)) << label;
        ASSERT_EQ(destination, szFull) << label << ": the library logs the full path";

        // Without care the bytes would read as more than the one record.
        std::wstring text = RecordText(destination);
        std::string plainStored = Stored(Ansi(text)) + separator;
        char szPiece[LOG_RECORD_TEXT_CCH];
        SLogPiece stPiece;
        ASSERT_TRUE(ReadLogPiece(reinterpret_cast<const unsigned char*>(plainStored.data()), plainStored.size(), 0,
                                 szPiece, &stPiece));
        ASSERT_LT(stPiece.cb, plainStored.size()) << label << ": the name does not forge";

        ResetDeRuz();
        InstallAgentFiles();
        DWORD dwStatus = 0;
        EXPECT_EQ(0, m_dll.pfnIFF02(m_source.c_str(), destination.c_str(), &dwStatus)) << label;
        EXPECT_EQ(static_cast<DWORD>(IFERR_FAILED), dwStatus) << label;

        std::vector<std::wstring> files = LogFiles();
        ASSERT_EQ(1u, files.size()) << label;
        std::string stored = ReadBytes(files[0]);
        EXPECT_EQ(1u, CountOf(stored, separator)) << label;
        EXPECT_EQ(separator, stored.substr(stored.size() - separator.size())) << label;
        std::vector<LogLine> lines = ReadLog();
        ASSERT_EQ(1u, lines.size()) << label;
        EXPECT_EQ(LOGPIECE_RECORD, lines[0].eKind) << label;
        EXPECT_EQ('E', lines[0].chLevel) << label;

        // The record is the copy's, with a stand-in where a character would have completed
        // the separator: nothing else changed, no character was split.
        wchar_t szLogged[LOG_RECORD_TEXT_CCH];
        int cchLogged = MultiByteToWideChar(CP_ACP, 0, lines[0].text.data(), static_cast<int>(lines[0].text.size()),
                                            szLogged, LOG_RECORD_TEXT_CCH);
        std::wstring logged(szLogged, static_cast<size_t>(cchLogged > 0 ? cchLogged : 0));
        ASSERT_EQ(text.size(), logged.size()) << label;
        size_t cStandIns = 0;
        for (size_t i = cchPrefix; i < text.size(); ++i) {  // the time may have moved on
            if (logged[i] == text[i]) continue;
            EXPECT_TRUE(logged[i] == L'?' || logged[i] == L'_') << label << " at " << i;
            EXPECT_GE(i, ofsName) << label << ": only the name's characters change";
            ++cStandIns;
        }
        EXPECT_LE(1u, cStandIns) << label;

        ProcessResult r = RunProgramSplit(L"zedctl.exe", L"log --check " + Quoted(files[0]));
        EXPECT_EQ(0u, r.dwExitCode) << label << ": " << r.output;
        EXPECT_NE(std::string::npos, r.output.find(": 1 records, 0 raw stretches")) << label << ": " << r.output;
    }
}

}  // namespace
