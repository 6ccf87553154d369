#include "common/Log.h"

#include "common/Handles.h"
#include "common/LogFormat.h"
#include "common/PathSplit.h"
#include "common/SafeStr.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

enum {
    PLATFORM_UNKNOWN = 0,
    PLATFORM_WIN9X = 1,
    PLATFORM_NT_OLD = 2,
    PLATFORM_NT6 = 3,
};

const size_t LOG_TEXT_CCH = 4096;
const size_t LOG_FILE_NAME_CCH = 520;

// Writers of one process wait for the log's own lock, a leaf lock: nothing inside it takes
// another lock or calls out of the library, and nothing holding it calls WriteLog. It is
// made before every other static object, so that records of static construction find it.
class CLogLock {
public:
    CLogLock()
    {
        InitializeCriticalSection(&m_cs);
        m_bMade = TRUE;
    }
    ~CLogLock()
    {
        m_bMade = FALSE;
        DeleteCriticalSection(&m_cs);
    }
    CLogLock(const CLogLock&) = delete;
    CLogLock& operator=(const CLogLock&) = delete;

    // False once static destruction has taken the lock away: the record is then lost.
    bool Enter()
    {
        if (!m_bMade) return false;
        EnterCriticalSection(&m_cs);
        return true;
    }
    void Leave() { LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
    volatile BOOL m_bMade = FALSE;
};

CLogLock g_clsLogLock __attribute__((init_priority(101)));

// Holds the log's lock for its scope, when it exists.
class CLogLockScope {
public:
    CLogLockScope() : m_bHeld(g_clsLogLock.Enter()) {}
    ~CLogLockScope()
    {
        if (m_bHeld) g_clsLogLock.Leave();
    }
    CLogLockScope(const CLogLockScope&) = delete;
    CLogLockScope& operator=(const CLogLockScope&) = delete;
    bool Held() const { return m_bHeld; }

private:
    bool m_bHeld;
};

// Set under the log's lock; read without it only on the way to an info record that Debug
// turns away, where a stale value merely takes the lock.
volatile BOOL g_bLogConfigLoaded = FALSE;
volatile BOOL g_bLogDebugOn = FALSE;
// Set while a thread holds the log's lock (the configuration load and the record): a
// record that the same thread starts meanwhile is dropped rather than written inside it.
BOOL g_bLogBusy = FALSE;
volatile BOOL g_bLogOff = FALSE;
int g_nPlatformFamily = PLATFORM_UNKNOWN;
wchar_t g_szLogFolder[MAX_PATH];
wchar_t g_szLogModuleName[MAX_PATH];
wchar_t g_szIniPath[MAX_PATH];

// A writer that holds the file's append range longer (a stuck process) is not waited for:
// the record is then not written, since the end of the file read without the range may be
// where the holder is writing. Such records, and those that a full disk cut short, are
// counted, and the next record that is written is preceded by a record that says how many.
const DWORD LOG_RANGE_WAIT_MS = 100;
// Records of this process that could not be written since the last one that was; under the
// log's lock.
DWORD g_cLogUnwritten = 0;
const size_t LOG_COUNT_RECORD_BYTES = 128;  // the count record, prefix and separator included

void LoadLogConfig()
{
    if (g_nPlatformFamily == PLATFORM_UNKNOWN) {
        OSVERSIONINFOW stVersion;
        memset(&stVersion, 0, sizeof(stVersion));
        stVersion.dwOSVersionInfoSize = sizeof(stVersion);
        if (GetVersionExW(&stVersion)) {
            if (stVersion.dwPlatformId == VER_PLATFORM_WIN32_NT) {
                g_nPlatformFamily = stVersion.dwMajorVersion >= 6 ? PLATFORM_NT6 : PLATFORM_NT_OLD;
            } else {
                g_nPlatformFamily = PLATFORM_WIN9X;
            }
        }
    }

    wchar_t szWinDir[MAX_PATH];
    memset(szWinDir, 0, sizeof(szWinDir));
    if (GetSystemWindowsDirectoryW(szWinDir, MAX_PATH) != 0) {
        StringCchPrintfW(g_szIniPath, MAX_PATH, L"%s\\deruz\\policy\\deruz.ini", szWinDir);
        StringCchPrintfW(g_szLogFolder, MAX_PATH, L"%s\\deruz\\dump", szWinDir);
    } else {
        CopyStringCut(g_szIniPath, MAX_PATH, L"policy\\deruz.ini");
        CopyStringCut(g_szLogFolder, MAX_PATH, g_nPlatformFamily == PLATFORM_NT6 ? L"c:\\users\\public" : L"c:\\");
    }

    wchar_t szValue[100];
    memset(szValue, 0, sizeof(szValue));
    DWORD cch = GetPrivateProfileStringW(L"Root", L"Debug", L"0", szValue, 100, g_szIniPath);
    if (cch == 0) {
        g_bLogDebugOn = FALSE;
    } else if (wcstol(szValue, NULL, 10) <= 0) {
        g_bLogDebugOn = FALSE;
    } else {
        g_bLogDebugOn = TRUE;
    }
    g_bLogConfigLoaded = TRUE;
}

// Bytes of the first cch characters in the ANSI code page.
int AnsiBytes(const wchar_t* pszText, int cch)
{
    return cch > 0 ? WideCharToMultiByte(CP_ACP, 0, pszText, cch, NULL, 0, NULL, NULL) : 0;
}

// The first cch characters, less a high surrogate whose pair would be cut off.
int WholeChars(const wchar_t* pszText, int cch)
{
    return cch > 0 && pszText[cch - 1] >= 0xD800 && pszText[cch - 1] <= 0xDBFF ? cch - 1 : cch;
}

// Converts the record text to the ANSI code page in at most LOG_MAX_TEXT_BYTES bytes, and
// gives the number of characters converted in *pcchText. A text that needs more is cut at
// the last whole character that fits, whatever the number of bytes a character takes in
// the code page.
int ConvertRecordText(const wchar_t* pszText, char* pAnsi, int* pcchText)
{
    const int cbMax = static_cast<int>(LOG_MAX_TEXT_BYTES);
    int cchAll = static_cast<int>(wcslen(pszText));
    int cchText = cchAll;
    if (cchText > cbMax) cchText = WholeChars(pszText, cbMax);  // every character takes a byte at least
    if (AnsiBytes(pszText, cchText) > cbMax) {
        // The byte count grows with the prefix: the longest prefix that fits lies in [cchFits, cchOver).
        int cchFits = 0, cchOver = cchText;
        while (cchOver - cchFits > 1) {
            int cchMid = cchFits + (cchOver - cchFits) / 2;
            if (AnsiBytes(pszText, WholeChars(pszText, cchMid)) <= cbMax) {
                cchFits = cchMid;
            } else {
                cchOver = cchMid;
            }
        }
        cchText = WholeChars(pszText, cchFits);
    }
    *pcchText = cchText;
    if (cchText == 0) return 0;
    return WideCharToMultiByte(CP_ACP, 0, pszText, cchText, pAnsi, cbMax, NULL, NULL);
}

// The characters that stand for one that would put the separator into a record: "?", or
// "_" where a "?" would do the same. Plain ASCII, one byte in every ANSI code page; at any
// one position at most one of them scrambles to a separator byte.
const char LOG_STAND_INS[] = {'?', '_'};

// Scrambles the n converted bytes of the record text in pAnsi. When the scrambled bytes
// would hold the separator (a file name can be chosen so that they do, followed by another
// record's prefix), the text is made again character by character, and each character
// whose bytes would complete the separator, or end the text in the separator's first two
// bytes, is written as a stand-in instead. The prefix never needs one: it is ASCII within
// the first 128 positions, where no ASCII byte scrambles to "@" or "!". The new text is no
// longer than the old one; its length.
size_t ScrambleRecordText(const wchar_t* pszText, int cchText, char* pAnsi, size_t n)
{
    unsigned char* pOut = reinterpret_cast<unsigned char*>(pAnsi);
    ScrambleLogText(pOut, n);
    if (!HoldsLogSeparator(pOut, n, 0, true)) return n;

    size_t cb = 0;
    for (int ich = 0; ich < cchText;) {
        // A surrogate pair is one character.
        int cchChar = pszText[ich] >= 0xD800 && pszText[ich] <= 0xDBFF && ich + 1 < cchText &&
                              pszText[ich + 1] >= 0xDC00 && pszText[ich + 1] <= 0xDFFF
                          ? 2
                          : 1;
        bool bLast = ich + cchChar == cchText;
        char baChar[8];
        int cbChar = WideCharToMultiByte(CP_ACP, 0, pszText + ich, cchChar, baChar, sizeof(baChar), NULL, NULL);
        ich += cchChar;
        if (cbChar <= 0) {
            baChar[0] = LOG_STAND_INS[0];
            cbChar = 1;
        }
        if (cb + static_cast<size_t>(cbChar) > LOG_MAX_TEXT_BYTES) break;
        memcpy(pOut + cb, baChar, static_cast<size_t>(cbChar));
        ScrambleLogTextAt(pOut + cb, static_cast<size_t>(cbChar), cb);
        for (size_t iStandIn = 0;
             iStandIn < sizeof(LOG_STAND_INS) && HoldsLogSeparator(pOut, cb + static_cast<size_t>(cbChar), cb, bLast);
             ++iStandIn) {
            pOut[cb] = static_cast<unsigned char>(LOG_STAND_INS[iStandIn]);
            ScrambleLogTextAt(pOut + cb, 1, cb);
            cbChar = 1;
        }
        cb += static_cast<size_t>(cbChar);
    }
    return cb;
}

enum LogRange {
    LOGRANGE_TAKEN,
    LOGRANGE_HELD,         // another writer holds it past the bound
    LOGRANGE_UNSUPPORTED,  // the file system takes no locks: nobody can hold it
};

// Takes the range of every writer of the file, waiting at most LOG_RANGE_WAIT_MS.
LogRange LockLogRange(HANDLE hFile)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        OVERLAPPED stRange;
        memset(&stRange, 0, sizeof(stRange));
        stRange.OffsetHigh = LOG_APPEND_RANGE_OFFSET_HIGH;
        if (LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOG_APPEND_RANGE_BYTES, 0,
                       &stRange))
            return LOGRANGE_TAKEN;
        if (GetLastError() != ERROR_LOCK_VIOLATION) return LOGRANGE_UNSUPPORTED;
        if (GetTickCount() - dwStart >= LOG_RANGE_WAIT_MS) return LOGRANGE_HELD;
        Sleep(1);
    }
}

void UnlockLogRange(HANDLE hFile)
{
    OVERLAPPED stRange;
    memset(&stRange, 0, sizeof(stRange));
    stRange.OffsetHigh = LOG_APPEND_RANGE_OFFSET_HIGH;
    UnlockFileEx(hFile, 0, LOG_APPEND_RANGE_BYTES, 0, &stRange);
}

// The prefix of a record of the given level written at st.
void FormatPrefix(int nLevel, const SYSTEMTIME& st, wchar_t* pszOut, size_t cchOut)
{
    const wchar_t* pszPrefix = L"\r\n   [%02d/%02d %02d:%02d:%02d][%04X:%04X] ";
    if (nLevel == LOG_ALERT) pszPrefix = L"\r\n<A>[%02d/%02d %02d:%02d:%02d][%04X:%04X] ";
    if (nLevel == LOG_ERROR) pszPrefix = L"\r\n<E>[%02d/%02d %02d:%02d:%02d][%04X:%04X] ";
    StringCchPrintfW(pszOut, cchOut, pszPrefix, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                     GetCurrentProcessId(), GetCurrentThreadId());
}

// The whole stored record that says how many records before it could not be written, in
// pOut (LOG_COUNT_RECORD_BYTES); its length, 0 when it cannot be made.
size_t FormatCountRecord(const SYSTEMTIME& st, DWORD cUnwritten, char* pOut)
{
    wchar_t szText[LOG_COUNT_RECORD_BYTES];
    FormatPrefix(LOG_ALERT, st, szText, LOG_COUNT_RECORD_BYTES);
    wchar_t szMessage[64];
    StringCchPrintfW(szMessage, 64, L"WriteLog() -> %lu records could not be written", cUnwritten);
    StringCchCatW(szText, LOG_COUNT_RECORD_BYTES, szMessage);
    // Plain ASCII, one byte a character in every ANSI code page, and shorter than 128 bytes, so
    // that its scrambled bytes never hold the separator.
    int cb = WideCharToMultiByte(CP_ACP, 0, szText, static_cast<int>(wcslen(szText)), pOut,
                                 static_cast<int>(LOG_COUNT_RECORD_BYTES - LOG_SEPARATOR_LEN), NULL, NULL);
    if (cb <= 0) return 0;
    ScrambleLogText(reinterpret_cast<unsigned char*>(pOut), static_cast<size_t>(cb));
    memcpy(pOut + cb, LOG_RECORD_SEPARATOR, LOG_SEPARATOR_LEN);
    return static_cast<size_t>(cb) + LOG_SEPARATOR_LEN;
}

void CountUnwritten()
{
    if (g_cLogUnwritten < MAXDWORD) ++g_cLogUnwritten;
}

// Writes cb bytes at the end of the file. A write that fails or comes back short (a full
// disk) is cut off again when the range is held, so the file stays a sequence of whole
// records; without the range the end may already hold another writer's record.
bool AppendRecords(HANDLE hFile, const char* pBytes, size_t cb, bool bRange)
{
    LARGE_INTEGER liZero, liStart;
    liZero.QuadPart = 0;
    liStart.QuadPart = 0;
    if (!SetFilePointerEx(hFile, liZero, &liStart, FILE_END)) return false;
    DWORD cbWritten = 0;
    if (WriteFile(hFile, pBytes, static_cast<DWORD>(cb), &cbWritten, NULL) && cbWritten == cb) return true;
    if (bRange && SetFilePointerEx(hFile, liStart, NULL, FILE_BEGIN)) SetEndOfFile(hFile);
    return false;
}

// Appends one record; the caller holds the log's lock.
void WriteLogRecord(int nLevel, const wchar_t* pszFormat, va_list args)
{
    CHeapBlock<wchar_t> blkFileName(LOG_FILE_NAME_CCH);
    CHeapBlock<wchar_t> blkText(LOG_TEXT_CCH);
    CHeapBlock<wchar_t> blkMessage(LOG_TEXT_CCH);
    // The count record, when there is one, goes right in front of the record's bytes.
    CHeapBlock<char> blkAnsi(LOG_COUNT_RECORD_BYTES + LOG_TEXT_CCH);
    wchar_t* pszFileName = blkFileName.Get();
    wchar_t* pszText = blkText.Get();
    wchar_t* pszMessage = blkMessage.Get();
    if (pszFileName == NULL || pszText == NULL || pszMessage == NULL || blkAnsi.Get() == NULL) return;
    char* pAnsi = blkAnsi.Get() + LOG_COUNT_RECORD_BYTES;

    SYSTEMTIME st;
    GetLocalTime(&st);
    FormatPrefix(nLevel, st, pszText, LOG_TEXT_CCH);

    // The message holds at most 4095 characters; a longer one is cut.
    _vsnwprintf(pszMessage, LOG_TEXT_CCH - 1, pszFormat, args);
    pszMessage[LOG_TEXT_CCH - 1] = L'\0';
    StringCchCatW(pszText, LOG_TEXT_CCH, pszMessage);

    StringCchPrintfW(pszFileName, LOG_FILE_NAME_CCH, L"%s\\%04d%02d%02d_%s.log", g_szLogFolder, st.wYear, st.wMonth,
                     st.wDay, g_szLogModuleName);

    int cchText = 0;
    int cbText = ConvertRecordText(pszText, pAnsi, &cchText);
    size_t n = cbText > 0 ? strnlen(pAnsi, LOG_MAX_TEXT_BYTES) : 0;

    CHandle hFile(CreateFileW(pszFileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds() || n == 0) return;

    n = ScrambleRecordText(pszText, cchText, pAnsi, n);
    memcpy(pAnsi + n, LOG_RECORD_SEPARATOR, LOG_SEPARATOR_LEN);
    LogRange eRange = LockLogRange(hFile.Get());
    if (eRange == LOGRANGE_HELD) {
        CountUnwritten();
        return;
    }
    size_t cbCount = g_cLogUnwritten != 0 ? FormatCountRecord(st, g_cLogUnwritten, pAnsi - LOG_COUNT_RECORD_BYTES) : 0;
    if (cbCount != 0) memmove(pAnsi - cbCount, pAnsi - LOG_COUNT_RECORD_BYTES, cbCount);
    if (AppendRecords(hFile.Get(), pAnsi - cbCount, cbCount + n + LOG_SEPARATOR_LEN, eRange == LOGRANGE_TAKEN)) {
        g_cLogUnwritten = 0;
    } else {
        CountUnwritten();
    }
    if (eRange == LOGRANGE_TAKEN) UnlockLogRange(hFile.Get());
}

// The executable's base name, for a process that gave the log no module name.
void ExecutableBaseName(wchar_t* pszOut)
{
    pszOut[0] = L'\0';
    wchar_t szExe[MAX_PATH];
    memset(szExe, 0, sizeof(szExe));
    if (GetModuleFileNameW(NULL, szExe, MAX_PATH) == 0) return;
    SPathParts stParts;
    SplitPathParts(szExe, &stParts);
    CopyStringCut(pszOut, PATH_PART_CCH, stParts.szName);
}

}  // namespace

void SetLogModuleName(const wchar_t* pszName)
{
    // The executable's name is looked up before the log's lock is taken, which stays a leaf.
    wchar_t szExeName[MAX_PATH];
    szExeName[0] = L'\0';
    bool bGiven = pszName != NULL && pszName[0] != L'\0';
    if (!bGiven) ExecutableBaseName(szExeName);

    CLogLockScope clsLock;
    if (!clsLock.Held()) return;
    if (bGiven) {
        CopyStringCut(g_szLogModuleName, MAX_PATH, pszName);
    } else if (g_szLogModuleName[0] == L'\0') {
        CopyStringCut(g_szLogModuleName, MAX_PATH, szExeName);
    }
}

void TurnLogOff()
{
    g_bLogOff = TRUE;
}

void WriteLog(int nLevel, const wchar_t* pszFormat, ...)
{
    if (g_bLogOff) return;
    if (g_bLogConfigLoaded && !g_bLogDebugOn && nLevel == LOG_INFO) return;
    if (g_szLogModuleName[0] == L'\0') SetLogModuleName(NULL);

    CLogLockScope clsLock;
    if (!clsLock.Held() || g_bLogBusy) return;
    g_bLogBusy = TRUE;
    if (!g_bLogConfigLoaded) LoadLogConfig();
    if (g_bLogDebugOn || nLevel != LOG_INFO) {
        va_list args;
        va_start(args, pszFormat);
        WriteLogRecord(nLevel, pszFormat, args);
        va_end(args);
    }
    g_bLogBusy = FALSE;
}
