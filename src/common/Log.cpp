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

// Plain flags, as the log has no lock: its callers hold the call lock, and records that
// arrive while a file is being opened or closed are dropped.
BOOL g_bLogConfigLoaded = FALSE;
BOOL g_bLogDebugOn = FALSE;
volatile BOOL g_bLogBusy = FALSE;
int g_nPlatformFamily = PLATFORM_UNKNOWN;
wchar_t g_szLogFolder[MAX_PATH];
wchar_t g_szLogModuleName[MAX_PATH];
wchar_t g_szIniPath[MAX_PATH];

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
        CopyStringCut(g_szLogFolder, MAX_PATH,
                      g_nPlatformFamily == PLATFORM_NT6 ? L"c:\\users\\public" : L"c:\\");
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

// Converts the record text to the ANSI code page in at most LOG_MAX_TEXT_BYTES bytes.
// A text that needs more is cut at the last whole character that fits.
int ConvertRecordText(const wchar_t* pszText, char* pAnsi)
{
    int cchText = static_cast<int>(wcslen(pszText));
    const int cbMax = static_cast<int>(LOG_MAX_TEXT_BYTES);
    if (cchText > cbMax) cchText = cbMax;  // every character takes at least one byte
    for (;;) {
        int cbNeeded = WideCharToMultiByte(CP_ACP, 0, pszText, cchText, NULL, 0, NULL, NULL);
        if (cbNeeded <= cbMax) break;
        int cchOver = (cbNeeded - cbMax + 1) / 2;
        cchText -= cchOver > 0 ? cchOver : 1;
        // Never split a surrogate pair.
        if (cchText > 0 && pszText[cchText - 1] >= 0xD800 && pszText[cchText - 1] <= 0xDBFF) --cchText;
        if (cchText <= 0) return 0;
    }
    if (cchText == 0) return 0;
    return WideCharToMultiByte(CP_ACP, 0, pszText, cchText, pAnsi, cbMax, NULL, NULL);
}

void WriteLogRecord(int nLevel, const wchar_t* pszFormat, va_list args)
{
    if (g_szLogModuleName[0] == L'\0') SetLogModuleName(NULL);

    CHeapBlock<wchar_t> blkFileName(LOG_FILE_NAME_CCH);
    CHeapBlock<wchar_t> blkText(LOG_TEXT_CCH);
    CHeapBlock<wchar_t> blkMessage(LOG_TEXT_CCH);
    CHeapBlock<char> blkAnsi(LOG_TEXT_CCH);
    wchar_t* pszFileName = blkFileName.Get();
    wchar_t* pszText = blkText.Get();
    wchar_t* pszMessage = blkMessage.Get();
    char* pAnsi = blkAnsi.Get();
    if (pszFileName == NULL || pszText == NULL || pszMessage == NULL || pAnsi == NULL) return;

    SYSTEMTIME st;
    GetLocalTime(&st);

    const wchar_t* pszPrefix = L"\r\n   [%02d/%02d %02d:%02d:%02d][%04X:%04X] ";
    if (nLevel == LOG_ALERT) pszPrefix = L"\r\n<A>[%02d/%02d %02d:%02d:%02d][%04X:%04X] ";
    if (nLevel == LOG_ERROR) pszPrefix = L"\r\n<E>[%02d/%02d %02d:%02d:%02d][%04X:%04X] ";
    StringCchPrintfW(pszText, LOG_TEXT_CCH, pszPrefix, st.wMonth, st.wDay, st.wHour, st.wMinute,
                     st.wSecond, GetCurrentProcessId(), GetCurrentThreadId());

    // The message holds at most 4095 characters; a longer one is cut.
    _vsnwprintf(pszMessage, LOG_TEXT_CCH - 1, pszFormat, args);
    pszMessage[LOG_TEXT_CCH - 1] = L'\0';
    StringCchCatW(pszText, LOG_TEXT_CCH, pszMessage);

    StringCchPrintfW(pszFileName, LOG_FILE_NAME_CCH, L"%s\\%04d%02d%02d_%s.log", g_szLogFolder, st.wYear,
                     st.wMonth, st.wDay, g_szLogModuleName);

    g_bLogBusy = TRUE;
    CHandle hFile(CreateFileW(pszFileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    g_bLogBusy = FALSE;
    if (!hFile.Holds()) return;

    SetFilePointer(hFile.Get(), 0, NULL, FILE_END);

    int cbText = ConvertRecordText(pszText, pAnsi);
    size_t n = cbText > 0 ? strnlen(pAnsi, LOG_MAX_TEXT_BYTES) : 0;
    if (n >= 1) {
        ScrambleLogText(reinterpret_cast<unsigned char*>(pAnsi), n);
        memcpy(pAnsi + n, LOG_RECORD_SEPARATOR, LOG_SEPARATOR_LEN);
        DWORD cbWritten = 0;
        WriteFile(hFile.Get(), pAnsi, static_cast<DWORD>(n + LOG_SEPARATOR_LEN), &cbWritten, NULL);
    }

    g_bLogBusy = TRUE;
    hFile.Close();
    g_bLogBusy = FALSE;
}

}  // namespace

void SetLogModuleName(const wchar_t* pszName)
{
    if (pszName != NULL && pszName[0] != L'\0') CopyStringCut(g_szLogModuleName, MAX_PATH, pszName);
    if (g_szLogModuleName[0] != L'\0') return;

    wchar_t szExe[MAX_PATH];
    memset(szExe, 0, sizeof(szExe));
    if (GetModuleFileNameW(NULL, szExe, MAX_PATH) == 0) return;

    SPathParts stParts;
    SplitPathParts(szExe, &stParts);
    g_szLogModuleName[0] = L'\0';
    CopyStringCut(g_szLogModuleName, PATH_PART_CCH, stParts.szName);
}

void WriteLog(int nLevel, const wchar_t* pszFormat, ...)
{
    if (g_bLogBusy) return;
    if (!g_bLogConfigLoaded) {
        g_bLogBusy = TRUE;
        LoadLogConfig();
        g_bLogBusy = FALSE;
    }
    if (!g_bLogDebugOn && nLevel == LOG_INFO) return;

    va_list args;
    va_start(args, pszFormat);
    WriteLogRecord(nLevel, pszFormat, args);
    va_end(args);
}
