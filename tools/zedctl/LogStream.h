// Reading a log file of any size piece by piece through a window of bounded size, so that
// a file larger than the address space of a 32-bit process reads as any other.
#pragma once

#include "common/LogReader.h"

#include <windows.h>

#include <string>
#include <vector>

// One piece of a file, as a printer (text or another form) needs it.
struct SLogEntry {
    LogPieceKind eKind = LOGPIECE_RAW;
    unsigned long long ullOffset = 0;  // where the piece starts in the file
    size_t cb = 0;                     // bytes of the file that it covers, a separator included
    bool bContinued = false;           // a raw stretch going on from the previous piece
    // A record or cut record: its fields (pszMessage null) and its message's bytes as
    // restored, in the ANSI code page of the machine that wrote it.
    SLogRecordFields stFields = {};
    std::string message;
    const unsigned char* pBytes = NULL;  // the piece's bytes as stored, until the next piece
};

class CLogFileStream {
public:
    // Opens the file for reading while the library may append to it.
    bool Open(const wchar_t* pszPath, DWORD* pdwError);
    // The next piece; false at the end of the file or when a read failed (Error()).
    bool Next(SLogEntry* pEntry);
    // Back to the file's start.
    bool Rewind();
    DWORD Error() const { return m_dwError; }
    // True when the file starts as a log file does (an empty file included); known once
    // the first piece has been read.
    bool StartsLikeLog() const { return m_bStartsLikeLog; }
    HANDLE Handle() const { return m_hFile; }

    CLogFileStream() = default;
    ~CLogFileStream();
    CLogFileStream(const CLogFileStream&) = delete;
    CLogFileStream& operator=(const CLogFileStream&) = delete;

private:
    bool Fill(bool bForce);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    std::vector<unsigned char> m_window;
    std::vector<char> m_text;
    size_t m_cbWindow = 0;  // bytes of the window that hold the file's bytes
    size_t m_ofs = 0;       // where the next piece starts in the window
    unsigned long long m_ullWindowStart = 0;
    bool m_bEnd = false;        // the window holds the file's last byte
    bool m_bSplit = false;      // this piece is a raw stretch cut at the window's end
    bool m_bContinues = false;  // the previous piece was cut so: this one goes on with it
    bool m_bStarted = false;
    bool m_bStartsLikeLog = false;
    DWORD m_dwError = 0;
};
