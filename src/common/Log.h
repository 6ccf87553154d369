// The diagnostic log: one scrambled record per call, appended to the day's file in the
// dump folder. Informational records are written only when the INI switch is on. Threads
// of one process wait for each other, and so do processes that write the same file, for a
// bounded time. A record is written whole or not at all; the records that could not be
// written are counted, and the next record written is preceded by one that says how many.
#pragma once

enum {
    LOG_INFO = 0,
    LOG_ALERT = 1,
    LOG_ERROR = 2,
};

// format follows the wide printf family: %s takes a wide string. The message texts are the
// earlier library's, routine names it had ("SUB_EncryptFile()", "SaveEncFile()") and typos
// ("OpenMuext") included, kept as they were because tools that read the log may match them.
void WriteLog(int nLevel, const wchar_t* pszFormat, ...);

// Sets the module part of the log file names; null or empty keeps the current name, or
// takes the executable's base name when there is none yet.
void SetLogModuleName(const wchar_t* pszName);

// From now on this process writes no records at all. The tools that link the core call it
// first, so that their own work leaves no file in the library's dump folder; where they
// have something to say, they print it.
void TurnLogOff();
