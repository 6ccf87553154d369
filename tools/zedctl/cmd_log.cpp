// zedctl log [--json] [--check] [--raw] [--level LIST] [--pid ID]... [--from TIME] [--to TIME] [FILE...]:
// decodes the library's scrambled log files into readable lines, with the decoder of the
// core (common/LogReader.h), and shows every byte:
//   2026-12-22 14:07:09  INFO   1A2C:0F30  zmrIFF01 start
//   CUT  2026-12-22 14:07:09  INFO   1A2C:0F30  zmrIFF01 st      (the file ends before its separator)
//   RAW  @00001A2C  F2 F4 41 ...  |..A|
// Files are read piece by piece, so their size does not matter. Records carry no year: it
// comes from a file name of the form YYYYMMDD_*.log, else from the file's last write time,
// else it is unknown ("????"). A file that holds no record at all is refused unless --raw
// asks for its bytes. The filters choose the records that print (raw stretches then do not);
// --check prints only what a file holds and exits 3 when it is not a clean log. With --json
// each line is one JSON object instead (LogJson.h); --check --json gives one per file.
#include "Zedctl.h"

#include "Json.h"
#include "LogJson.h"
#include "LogLines.h"
#include "LogStream.h"

#include "common/DeRuzPath.h"
#include "common/SafeStr.h"

#include <vector>

#include <wchar.h>

namespace {

// The module part of the DLL's log file names, which it sets when it is loaded.
const wchar_t LOG_MODULE_NAME[] = L"ZEDED4ED";

// Local time as one comparable number: YYYYMMDDhhmmss.
unsigned long long TimeKey(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    return ((((static_cast<unsigned long long>(nYear) * 100 + nMonth) * 100 + nDay) * 100 + nHour) * 100 + nMinute) *
               100 +
           nSecond;
}

struct SLogOptions {
    bool bCheck = false, bRaw = false;
    unsigned uLevels = 0;  // LevelBit of each level to print; 0 for all
    std::vector<unsigned long> processIds;
    bool bFrom = false, bTo = false;
    unsigned long long ullFrom = 0, ullTo = 0;

    bool TimeRange() const { return bFrom || bTo; }
    bool Filters() const { return uLevels != 0 || !processIds.empty() || TimeRange(); }
};

unsigned LevelBit(char chLevel)
{
    return chLevel == 'A' ? 2u : (chLevel == 'E' ? 4u : 1u);
}

// "info", "alert" and "error", separated by commas.
bool ParseLevels(const wchar_t* pszList, unsigned* puLevels)
{
    struct SLevelName {
        const wchar_t* pszName;
        char chLevel;
    } static const s_staNames[] = {{L"info", 'I'}, {L"alert", 'A'}, {L"error", 'E'}};
    std::wstring list = pszList;
    size_t ofs = 0;
    do {
        size_t ofsComma = list.find(L',', ofs);
        std::wstring name = list.substr(ofs, ofsComma == std::wstring::npos ? std::wstring::npos : ofsComma - ofs);
        bool bKnown = false;
        for (const SLevelName& stName : s_staNames) {
            if (_wcsicmp(name.c_str(), stName.pszName) == 0) {
                *puLevels |= LevelBit(stName.chLevel);
                bKnown = true;
            }
        }
        if (!bKnown) return false;
        ofs = ofsComma == std::wstring::npos ? std::wstring::npos : ofsComma + 1;
    } while (ofs != std::wstring::npos);
    return true;
}

// A process id in hexadecimal, as the lines show it (a leading 0x allowed).
bool ParseProcessId(const wchar_t* pszId, unsigned long* pdwId)
{
    if (wcsncmp(pszId, L"0x", 2) == 0 || wcsncmp(pszId, L"0X", 2) == 0) pszId += 2;
    size_t cch = wcslen(pszId);
    if (cch == 0 || cch > 8 || wcsspn(pszId, L"0123456789abcdefABCDEF") != cch) return false;
    *pdwId = wcstoul(pszId, NULL, 16);
    return true;
}

// "YYYY-MM-DD", "YYYY-MM-DD hh:mm" or "YYYY-MM-DD hh:mm:ss" (a T in place of the blank
// allowed), local time; the parts left out are the start of the day or minute, or with
// bEnd its end, so that --to takes in the whole day or minute.
bool ParseTime(const wchar_t* pszTime, bool bEnd, unsigned long long* pullKey)
{
    int naParts[6] = {0, 0, 0, bEnd ? 23 : 0, bEnd ? 59 : 0, bEnd ? 59 : 0};
    static const struct {
        int cDigits, nMin, nMax;
        wchar_t chBefore;
    } s_staParts[] = {{4, 1601, 9999, 0}, {2, 1, 12, L'-'}, {2, 1, 31, L'-'},
                      {2, 0, 23, L' '},   {2, 0, 59, L':'}, {2, 0, 59, L':'}};
    const wchar_t* p = pszTime;
    for (int i = 0; i < 6; ++i) {
        if (*p == L'\0' && (i == 3 || i == 5)) break;  // a date alone, or no seconds
        if (i > 0) {
            if (*p != s_staParts[i].chBefore && !(i == 3 && *p == L'T')) return false;
            ++p;
        }
        int n = 0;
        for (int d = 0; d < s_staParts[i].cDigits; ++d, ++p) {
            if (*p < L'0' || *p > L'9') return false;
            n = n * 10 + (*p - L'0');
        }
        if (n < s_staParts[i].nMin || n > s_staParts[i].nMax) return false;
        naParts[i] = n;
    }
    if (*p != L'\0') return false;
    *pullKey = TimeKey(naParts[0], naParts[1], naParts[2], naParts[3], naParts[4], naParts[5]);
    return true;
}

bool Matches(const SLogOptions& stOptions, const SLogEntry& stEntry, int nYear)
{
    const SLogRecordFields& stFields = stEntry.stFields;
    if (stOptions.uLevels != 0 && (stOptions.uLevels & LevelBit(stFields.chLevel)) == 0) return false;
    if (!stOptions.processIds.empty()) {
        bool bListed = false;
        for (unsigned long dwId : stOptions.processIds) bListed = bListed || dwId == stFields.dwProcessId;
        if (!bListed) return false;
    }
    unsigned long long ullKey =
        TimeKey(nYear, stFields.nMonth, stFields.nDay, stFields.nHour, stFields.nMinute, stFields.nSecond);
    if (stOptions.bFrom && ullKey < stOptions.ullFrom) return false;
    if (stOptions.bTo && ullKey > stOptions.ullTo) return false;
    return true;
}

// What a file holds, piece by piece.
struct SLogCounts {
    bool bStartsLikeLog = false;
    unsigned long long cRecords = 0, cCut = 0, cRaw = 0, cbRaw = 0;

    bool Clean() const { return bStartsLikeLog && cCut == 0 && cRaw == 0; }
    void Add(const SLogEntry& stEntry)
    {
        if (stEntry.eKind == LOGPIECE_RECORD) ++cRecords;
        if (stEntry.eKind == LOGPIECE_CUT) ++cCut;
        if (stEntry.eKind == LOGPIECE_RAW) {
            if (!stEntry.bContinued) ++cRaw;
            cbRaw += stEntry.cb;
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

std::wstring SummaryJson(const wchar_t* pszPath, const SLogCounts& stCounts)
{
    CJsonWriter clsJson;
    clsJson.Text(L"command", L"log").Text(L"file", pszPath);
    clsJson.Number(L"records", static_cast<long long>(stCounts.cRecords));
    clsJson.Number(L"raw_stretches", static_cast<long long>(stCounts.cRaw));
    clsJson.Number(L"raw_bytes", static_cast<long long>(stCounts.cbRaw));
    clsJson.Number(L"cut_records", static_cast<long long>(stCounts.cCut));
    clsJson.Bool(L"starts_like_log", stCounts.bStartsLikeLog).Bool(L"clean", stCounts.Clean());
    return clsJson.Finish();
}

// Reads on to the first record or cut record; *pbEmpty tells a file of no bytes at all.
bool FindRecord(CLogFileStream* pclsStream, bool* pbFound, bool* pbEmpty)
{
    SLogEntry stEntry;
    *pbFound = false;
    *pbEmpty = true;
    while (pclsStream->Next(&stEntry)) {
        *pbEmpty = false;
        if (stEntry.eKind != LOGPIECE_RAW) {
            *pbFound = true;
            break;
        }
    }
    return pclsStream->Error() == 0;
}

// Shows or, with --check, counts the pieces of one file. False when it cannot be read or
// is refused; *pbClean tells whether it is a clean log.
bool ReadLogFile(const wchar_t* pszPath, const SLogOptions& stOptions, bool* pbClean)
{
    *pbClean = false;
    CLogFileStream clsStream;
    DWORD dwError = 0;
    if (!clsStream.Open(pszPath, &dwError)) {
        ErrLine(std::wstring(L"cannot read ") + pszPath + ErrorSuffix(dwError));
        return false;
    }
    SLogYearSource stYear = LogYearSource(pszPath, clsStream.Handle());
    bool bYearKnown = !LogYearSourceText(stYear).empty();
    if (!stOptions.bCheck) {
        bool bFound = false, bEmpty = false;
        if (!FindRecord(&clsStream, &bFound, &bEmpty) || !clsStream.Rewind()) {
            ErrLine(std::wstring(L"cannot read ") + pszPath + ErrorSuffix(clsStream.Error()));
            return false;
        }
        if (!bFound && !bEmpty && !stOptions.bRaw) {
            ErrLine(std::wstring(pszPath) + L" holds no log record: nothing shown (--raw shows its bytes)");
            return false;
        }
        if (bFound && !bYearKnown && stOptions.TimeRange()) {
            ErrLine(std::wstring(pszPath) +
                    L": the year of its records is unknown (no date in its name, no file "
                    L"time), so --from and --to cannot be applied");
            return false;
        }
        if (bFound && !bYearKnown)
            ErrLine(std::wstring(pszPath) + L": no date in its name and no file time: the year is shown as ????");
        if (bFound && bYearKnown && stYear.nNameYear == 0)
            ErrLine(std::wstring(pszPath) + L": no date in its name: the year comes from " + LogYearSourceText(stYear));
        if (!clsStream.StartsLikeLog() && !stOptions.Filters())
            ErrLine(std::wstring(pszPath) + L" does not start like a log: its bytes follow as raw lines");
    }
    SLogCounts stCounts;
    size_t cMatched = 0;
    CRawLinePrinter clsRaw;
    SLogEntry stEntry;
    while (clsStream.Next(&stEntry)) {
        stCounts.Add(stEntry);
        if (stOptions.bCheck) continue;
        if (stEntry.eKind == LOGPIECE_RAW) {
            if (stOptions.Filters()) continue;
            if (JsonRequested()) {
                OutLine(LogEntryJson(pszPath, stEntry, 0));
            } else {
                clsRaw.Add(stEntry);
            }
            continue;
        }
        clsRaw.Finish();
        int nYear = LogRecordYear(stYear, stEntry.stFields);
        if (!Matches(stOptions, stEntry, nYear)) continue;
        ++cMatched;
        OutLine(JsonRequested() ? LogEntryJson(pszPath, stEntry, nYear) : LogRecordLine(stEntry, nYear));
    }
    clsRaw.Finish();
    if (clsStream.Error() != 0) {
        ErrLine(std::wstring(L"cannot read ") + pszPath + ErrorSuffix(clsStream.Error()));
        return false;
    }
    stCounts.bStartsLikeLog = clsStream.StartsLikeLog();
    *pbClean = stCounts.Clean();
    if (stOptions.bCheck) {
        OutLine(JsonRequested() ? SummaryJson(pszPath, stCounts) : std::wstring(pszPath) + L": " + Summary(stCounts));
    } else if (!stCounts.Clean()) {
        ErrLine(std::wstring(pszPath) + L": " + Summary(stCounts));
    }
    if (!stOptions.bCheck && stOptions.Filters() && cMatched == 0)
        ErrLine(std::wstring(pszPath) + L": no record matches the filters (" + std::to_wstring(stCounts.cRecords) +
                L" records read)");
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

// The options in front of the files; the index of the first file, or -1 after a usage error.
int ParseOptions(int argc, wchar_t** argv, SLogOptions* pstOptions)
{
    int i = 0;
    for (; i < argc && wcsncmp(argv[i], L"--", 2) == 0; ++i) {
        std::wstring option = argv[i];
        bool bValue = option == L"--level" || option == L"--pid" || option == L"--from" || option == L"--to";
        if (bValue && i + 1 >= argc) {
            UsageError(L"log", (option + L" needs a value").c_str());
            return -1;
        }
        const wchar_t* pszValue = bValue ? argv[i + 1] : NULL;
        bool bGood = true;
        if (option == L"--check") {
            pstOptions->bCheck = true;
        } else if (option == L"--raw") {
            pstOptions->bRaw = true;
        } else if (option == L"--level") {
            bGood = ParseLevels(pszValue, &pstOptions->uLevels);
        } else if (option == L"--pid") {
            unsigned long dwId = 0;
            bGood = ParseProcessId(pszValue, &dwId);
            pstOptions->processIds.push_back(dwId);
        } else if (option == L"--from") {
            bGood = pstOptions->bFrom = ParseTime(pszValue, false, &pstOptions->ullFrom);
        } else if (option == L"--to") {
            bGood = pstOptions->bTo = ParseTime(pszValue, true, &pstOptions->ullTo);
        } else {
            UsageError(L"log", (L"unknown option " + option).c_str());
            return -1;
        }
        if (!bGood) {
            UsageError(L"log", (L"bad value for " + option + L": " + pszValue).c_str());
            return -1;
        }
        if (bValue) ++i;
    }
    for (int j = i; j < argc; ++j) {
        if (wcsncmp(argv[j], L"--", 2) == 0) {
            UsageError(L"log", (L"options come before the files: " + std::wstring(argv[j])).c_str());
            return -1;
        }
    }
    if (pstOptions->bCheck && pstOptions->Filters()) {
        UsageError(L"log", L"--check counts whole files: it takes no --level, --pid, --from or --to");
        return -1;
    }
    return i;
}

}  // namespace

int CmdLog(int argc, wchar_t** argv)
{
    SLogOptions stOptions;
    int iFirst = ParseOptions(argc, argv, &stOptions);
    if (iFirst < 0) return ZEDCTL_EXIT_USAGE;
    argc -= iFirst;
    argv += iFirst;

    std::wstring today;
    if (argc == 0) {
        today = TodaysLogPath();
        if (today.empty()) {
            ErrLine(L"cannot find the DE-RUZ directory" + ErrorSuffix(GetLastError()));
            return ZEDCTL_EXIT_FAILED;
        }
        std::wstring dump = today.substr(0, today.rfind(L'\\'));
        DWORD dwAttributes = GetFileAttributesW(dump.c_str());
        if (dwAttributes == INVALID_FILE_ATTRIBUTES || !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ErrLine(L"there is no folder " + dump + L": without this folder the library writes no log");
            return ZEDCTL_EXIT_NOT_FOUND;
        }
    }
    bool bAllRead = true, bAllClean = true;
    int cFiles = argc == 0 ? 1 : argc;
    for (int i = 0; i < cFiles; ++i) {
        const wchar_t* pszPath = argc == 0 ? today.c_str() : argv[i];
        if (cFiles > 1 && !stOptions.bCheck) TextLine(std::wstring(L"==> ") + pszPath + L" <==");
        bool bClean = false;
        if (!ReadLogFile(pszPath, stOptions, &bClean)) bAllRead = false;
        if (!bClean) bAllClean = false;
    }
    if (!bAllRead) return ZEDCTL_EXIT_FAILED;
    return stOptions.bCheck && !bAllClean ? ZEDCTL_EXIT_NOT_CLEAN : ZEDCTL_EXIT_OK;
}
