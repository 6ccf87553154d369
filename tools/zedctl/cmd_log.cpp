// zedctl log [FILE...]: decodes the library's scrambled log files into readable lines,
//   2026-12-22 14:07:09  INFO   1A2C:0F30  zmrIFF01 start
// with the decoder of the core (common/LogReader.h). Records carry no year: it comes from
// a file name of the form YYYYMMDD_*.log; other names give MM/DD.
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

std::wstring DecodedLine(const char* pText, size_t cbText, int nYear)
{
    SLogRecordFields stFields;
    if (!ParseLogRecord(pText, &stFields)) {
        // Not of the record's form: the restored text as it is, without its leading line break.
        if (cbText >= 2 && pText[0] == '\r' && pText[1] == '\n') {
            pText += 2;
            cbText -= 2;
        }
        return L"RAW  " + Printable(FromAnsi(pText, cbText));
    }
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

bool PrintLogFile(const wchar_t* pszPath)
{
    std::vector<unsigned char> bytes;
    DWORD dwError = 0;
    if (!ReadWholeFile(pszPath, &bytes, &dwError)) {
        ErrLine(std::wstring(L"cannot read ") + pszPath + ErrorSuffix(dwError));
        return false;
    }
    int nYear = YearFromFileName(pszPath);
    std::vector<char> text(LOG_RECORD_TEXT_CCH);
    size_t ofs = 0, cbText = 0;
    while (ofs < bytes.size()) {
        size_t ofsNext = ReadLogRecord(bytes.data(), bytes.size(), ofs, text.data(), &cbText);
        if (ofsNext == 0) break;
        OutLine(DecodedLine(text.data(), cbText, nYear));
        ofs = ofsNext;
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
    if (argc == 0) {
        std::wstring path = TodaysLogPath();
        if (path.empty()) {
            ErrLine(L"cannot find the DE-RUZ directory" + ErrorSuffix(GetLastError()));
            return ZEDCTL_EXIT_FAILED;
        }
        return PrintLogFile(path.c_str()) ? ZEDCTL_EXIT_OK : ZEDCTL_EXIT_FAILED;
    }

    bool bAllRead = true;
    for (int i = 0; i < argc; ++i) {
        if (argc > 1) OutLine(std::wstring(L"==> ") + argv[i] + L" <==");
        if (!PrintLogFile(argv[i])) bAllRead = false;
    }
    return bAllRead ? ZEDCTL_EXIT_OK : ZEDCTL_EXIT_FAILED;
}
