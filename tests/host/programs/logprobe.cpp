// Writes log records in a fresh process, as the library does, for the log tests.
//   logprobe levels TAG      one record per level, then prints the pid and the locale
//   logprobe long TAG        an info record whose message is 5000 characters long
//   logprobe noname TAG      an alert record without a module name set first
//   logprobe reread TAG      info, then Debug=1 written to the INI, then info again
//   logprobe check PATH      loads the DLL and prints zmrIFF01 for PATH
//   logprobe wide HEX        an info record of 47 ASCII characters and 1400 characters of
//                            the code point HEX, then prints the ANSI code page and that
//                            character's bytes in it
#include "common/Log.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return 2;
    std::wstring mode = argv[1], tag = argv[2];
    if (mode != L"noname" && mode != L"check") SetLogModuleName(L"ZEDED4ED");

    if (mode == L"levels") {
        WriteLog(LOG_INFO, L"info %s", tag.c_str());
        WriteLog(LOG_ALERT, L"alert %s", tag.c_str());
        WriteLog(LOG_ERROR, L"error %s", tag.c_str());
        printf("pid=%lX tid=%lX locale=%ls\n", GetCurrentProcessId(), GetCurrentThreadId(), _wsetlocale(LC_ALL, NULL));
    } else if (mode == L"long") {
        std::wstring message(5000, L'x');
        WriteLog(LOG_INFO, L"%s", message.c_str());
    } else if (mode == L"noname") {
        WriteLog(LOG_ALERT, L"alert %s", tag.c_str());
    } else if (mode == L"reread") {
        WriteLog(LOG_INFO, L"info before %s", tag.c_str());
        WritePrivateProfileStringW(L"Root", L"Debug", L"1", (zedtest::PolicyDir() + L"\\deruz.ini").c_str());
        WriteLog(LOG_INFO, L"info after %s", tag.c_str());
    } else if (mode == L"wide") {
        unsigned long dwCodePoint = wcstoul(tag.c_str(), NULL, 16);
        std::wstring character;
        if (dwCodePoint > 0xFFFF) {
            character += static_cast<wchar_t>(0xD800 + ((dwCodePoint - 0x10000) >> 10));
            character += static_cast<wchar_t>(0xDC00 + ((dwCodePoint - 0x10000) & 0x3FF));
        } else {
            character += static_cast<wchar_t>(dwCodePoint);
        }
        std::wstring message(47, L'a');
        for (int i = 0; i < 1400; ++i) message += character;
        WriteLog(LOG_INFO, L"%s", message.c_str());
        unsigned char baChar[8] = {};
        int cb = WideCharToMultiByte(CP_ACP, 0, character.c_str(), static_cast<int>(character.size()),
                                     reinterpret_cast<char*>(baChar), 8, NULL, NULL);
        printf("acp=%u char=", GetACP());
        for (int i = 0; i < cb; ++i) printf("%02X", baChar[i]);
        printf("\n");
    } else if (mode == L"check") {
        zedtest::ZedDll dll;
        if (!dll.Load()) return 3;
        printf("zmrIFF01=%d\n", dll.pfnIFF01(tag.c_str()));
    } else {
        return 2;
    }
    return 0;
}
