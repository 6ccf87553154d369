// zedctl log [--check] [FILE...]: decodes the library's scrambled log files into readable
// lines, with the decoder of the core (common/LogReader.h), and shows every byte:
//   2026-12-22 14:07:09  INFO   1A2C:0F30  zmrIFF01 start
//   2026-12-22 14:07:09  INFO   1A2C:0F30  zmrIFF01 st  [CUT: the file ends before its separator]
//   RAW  @00001A2C  F2 F4 41 ...  |..A|
// Records carry no year: it comes from a file name of the form YYYYMMDD_*.log; other names
// give MM/DD. --check prints only what a file holds and exits 3 when it is not a clean log.
#include "Zedctl.h"

#include "common/DeRuzPath.h"
#include "common/Handles.h"
#include "common/LogReader.h"
#include "common/SafeStr.h"

#include <vector>

#include <wchar.h>

namespace {

// The module part of the DLL's log file names, which it sets when it is loaded.
const wchar_t LOG_MODULE_NAME[] = L"ZEDED4ED";

bool ReadWholeFile(const wchar_t* pszPath, std::vector<unsigned char>* pBytes, DWORD* pdwError)
{
    // The DLL may be appending to the file right now.
    CHandle hFile(CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds()) {
        *pdwError = GetLastError();
        return false;
    }
    unsigned char baChunk[65536];
    DWORD cbRead = 0;
    for (;;) {
        if (!ReadFile(hFile.Get(), baChunk, sizeof(baChunk), &cbRead, NULL)) {
            *pdwError = GetLastError();
            return false;
        }
        if (cbRead == 0) return true;
        pBytes->insert(pBytes->end(), baChunk, baChunk + cbRead);
    }
}

// The year of a file named YYYYMMDD_*.log, 0 for any other name.
int YearFromFileName(const wchar_t* pszPath)
{
    const wchar_t* pszName = pszPath;
    for (const wchar_t* p = pszPath; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/' || *p == L':') pszName = p + 1;
    }
    size_t cchName = wcslen(pszName);
    if (cchName < 13 || pszName[8] != L'_' || _wcsicmp(pszName + cchName - 4, L".log") != 0) return 0;
    int nYear = 0;
    for (int i = 0; i < 8; ++i) {
        if (pszName[i] < L'0' || pszName[i] > L'9') return 0;
        if (i < 4) nYear = nYear * 10 + (pszName[i] - L'0');
    }
    return nYear;
}

// Record text is in the ANSI code page of the machine that wrote it.
std::wstring FromAnsi(const char* pText, size_t cb)
{
    if (cb == 0) return std::wstring();
    int cch = MultiByteToWideChar(CP_ACP, 0, pText, static_cast<int>(cb), NULL, 0);
    if (cch <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_ACP, 0, pText, static_cast<int>(cb), &text[0], cch);
    return text;
}

// Control characters shown as \r, \n, \t or \xNN, so that every record stays one line.
std::wstring Printable(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t ch : text) {
        if (ch >= 0x20 && ch != 0x7F) {
            out += ch;
        } else if (ch == L'\r') {
            out += L"\\r";
        } else if (ch == L'\n') {
            out += L"\\n";
        } else if (ch == L'\t') {
            out += L"\\t";
        } else {
            wchar_t szHex[8];
            StringCchPrintfW(szHex, 8, L"\\x%02X", static_cast<unsigned>(ch));
            out += szHex;
        }
    }
    return out;
}

const wchar_t* LevelName(char chLevel)
{
    switch (chLevel) {
        case 'A':
            return L"ALERT";
        case 'E':
            return L"ERROR";
        default:
            return L"INFO";
    }
}

// A record's line; the text has the record's form, as ReadLogPiece gives it.
std::wstring DecodedLine(const char* pText, size_t cbText, int nYear)
{
    SLogRecordFields stFields;
    ParseLogRecord(pText, &stFields);
    wchar_t szPrefix[96];
    if (nYear != 0) {
        StringCchPrintfW(szPrefix, 96, L"%04d-%02d-%02d %02d:%02d:%02d  %-5s  %04lX:%04lX  ", nYear, stFields.nMonth,
                         stFields.nDay, stFields.nHour, stFields.nMinute, stFields.nSecond, LevelName(stFields.chLevel),
                         stFields.dwProcessId, stFields.dwThreadId);
    } else {
        StringCchPrintfW(szPrefix, 96, L"%02d/%02d %02d:%02d:%02d  %-5s  %04lX:%04lX  ", stFields.nMonth, stFields.nDay,
                         stFields.nHour, stFields.nMinute, stFields.nSecond, LevelName(stFields.chLevel),
                         stFields.dwProcessId, stFields.dwThreadId);
    }
    size_t cbPrefix = static_cast<size_t>(stFields.pszMessage - pText);
    return szPrefix + Printable(FromAnsi(stFields.pszMessage, cbText - cbPrefix));
}

// What a file holds, piece by piece.
struct SLogCounts {
    bool bStartsLikeLog = false;
    size_t cRecords = 0, cCut = 0, cRaw = 0, cbRaw = 0;

    bool Clean() const { return bStartsLikeLog && cCut == 0 && cRaw == 0; }
    void Add(const SLogPiece& stPiece)
    {
        if (stPiece.eKind == LOGPIECE_RECORD) ++cRecords;
        if (stPiece.eKind == LOGPIECE_CUT) ++cCut;
        if (stPiece.eKind == LOGPIECE_RAW) {
            ++cRaw;
            cbRaw += stPiece.cb;
        }
    }
};

std::wstring Summary(const SLogCounts& stCounts)
{
    std::wstring text = std::to_wstring(stCounts.cRecords) + L" records, " + std::to_wstring(stCounts.cRaw) +
                        L" raw stretches (" + std::to_wstring(stCounts.cbRaw) + L" bytes), " +
                        std::to_wstring(stCounts.cCut) + L" cut records";
    if (!stCounts.bStartsLikeLog) text += L", does not start like a log";
    return text + (stCounts.Clean() ? L": a clean log" : L": not a clean log");
}

// A raw stretch as lines of 16 bytes: the offset in the file, the bytes as stored in hex,
// and those that are printable ASCII.
void PrintRawStretch(const unsigned char* pData, const SLogPiece& stPiece)
{
    const size_t RAW_LINE_BYTES = 16;
    for (size_t ofsLine = stPiece.ofs; ofsLine < stPiece.ofs + stPiece.cb; ofsLine += RAW_LINE_BYTES) {
        size_t cb = stPiece.ofs + stPiece.cb - ofsLine;
        if (cb > RAW_LINE_BYTES) cb = RAW_LINE_BYTES;
        wchar_t szPart[32];
        StringCchPrintfW(szPart, 32, L"RAW  @%08lX ", static_cast<unsigned long>(ofsLine));
        std::wstring line = szPart, chars;
        for (size_t i = 0; i < RAW_LINE_BYTES; ++i) {
            if (i >= cb) {
                line += L"   ";
                continue;
            }
            unsigned char ch = pData[ofsLine + i];
            StringCchPrintfW(szPart, 32, L" %02X", ch);
            line += szPart;
            chars += ch >= 0x20 && ch < 0x7F ? static_cast<wchar_t>(ch) : L'.';
        }
        OutLine(line + L"  |" + chars + L"|");
    }
}

// Shows or, with bCheck, counts the pieces of one file. False when it cannot be read;
// *pbClean tells whether it is a clean log.
bool ReadLogFile(const wchar_t* pszPath, bool bCheck, bool* pbClean)
{
    *pbClean = false;
    std::vector<unsigned char> bytes;
    DWORD dwError = 0;
    if (!ReadWholeFile(pszPath, &bytes, &dwError)) {
        ErrLine(std::wstring(L"cannot read ") + pszPath + ErrorSuffix(dwError));
        return false;
    }
    SLogCounts stCounts;
    stCounts.bStartsLikeLog = StartsLikeLog(bytes.data(), bytes.size());
    if (!stCounts.bStartsLikeLog && !bCheck)
        ErrLine(std::wstring(pszPath) + L" does not start like a log: its bytes follow as raw lines");
    int nYear = YearFromFileName(pszPath);
    std::vector<char> text(LOG_RECORD_TEXT_CCH);
    SLogPiece stPiece;
    for (size_t ofs = 0; ReadLogPiece(bytes.data(), bytes.size(), ofs, text.data(), &stPiece); ofs += stPiece.cb) {
        stCounts.Add(stPiece);
        if (bCheck) continue;
        if (stPiece.eKind == LOGPIECE_RAW) {
            PrintRawStretch(bytes.data(), stPiece);
        } else if (stPiece.eKind == LOGPIECE_CUT) {
            OutLine(DecodedLine(text.data(), stPiece.cbText, nYear) + L"  [CUT: the file ends before its separator]");
        } else {
            OutLine(DecodedLine(text.data(), stPiece.cbText, nYear));
        }
    }
    *pbClean = stCounts.Clean();
    if (bCheck) {
        OutLine(std::wstring(pszPath) + L": " + Summary(stCounts));
    } else if (!stCounts.Clean()) {
        ErrLine(std::wstring(pszPath) + L": " + Summary(stCounts));
    }
    return true;
}

// dump\YYYYMMDD_ZEDED4ED.log below the DE-RUZ directory, for the local date.
std::wstring TodaysLogPath()
{
    wchar_t szDeRuz[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuz)) return std::wstring();
    SYSTEMTIME st;
    GetLocalTime(&st);
    wchar_t szName[64];
    StringCchPrintfW(szName, 64, L"%04d%02d%02d_%s.log", st.wYear, st.wMonth, st.wDay, LOG_MODULE_NAME);
    return std::wstring(szDeRuz) + L"\\dump\\" + szName;
}

}  // namespace

int CmdLog(int argc, wchar_t** argv)
{
    bool bCheck = argc > 0 && wcscmp(argv[0], L"--check") == 0;
    if (bCheck) {
        --argc;
        ++argv;
    }
    for (int i = 0; i < argc; ++i) {
        if (wcsncmp(argv[i], L"--", 2) == 0)
            return UsageError(L"log", (L"unknown option " + std::wstring(argv[i])).c_str());
    }

    std::wstring today;
    if (argc == 0) {
        today = TodaysLogPath();
        if (today.empty()) {
            ErrLine(L"cannot find the DE-RUZ directory" + ErrorSuffix(GetLastError()));
            return ZEDCTL_EXIT_FAILED;
        }
    }
    bool bAllRead = true, bAllClean = true;
    int cFiles = argc == 0 ? 1 : argc;
    for (int i = 0; i < cFiles; ++i) {
        const wchar_t* pszPath = argc == 0 ? today.c_str() : argv[i];
        if (cFiles > 1 && !bCheck) OutLine(std::wstring(L"==> ") + pszPath + L" <==");
        bool bClean = false;
        if (!ReadLogFile(pszPath, bCheck, &bClean)) bAllRead = false;
        if (!bClean) bAllClean = false;
    }
    if (!bAllRead) return ZEDCTL_EXIT_FAILED;
    return bCheck && !bAllClean ? ZEDCTL_EXIT_NOT_CLEAN : ZEDCTL_EXIT_OK;
}
