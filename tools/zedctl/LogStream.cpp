#include "LogStream.h"

#include "common/LogFormat.h"

#include <string.h>

namespace {

const size_t WINDOW_BYTES = 1 << 20;
// Bytes behind a piece's start that its reading may look at: the longest record, its
// separator, and the next record's prefix.
const size_t LOOKAHEAD_BYTES = 8192;
// Bytes in front of it that are kept when the window moves: a raw stretch's end is found
// by looking back at a separator.
const size_t KEEP_BEHIND_BYTES = 16;
// A raw stretch cut at the window's end is cut at a multiple of this, so that its lines of
// bytes stay aligned to the stretch.
const size_t RAW_LINE_BYTES = 16;

}  // namespace

CLogFileStream::~CLogFileStream()
{
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

bool CLogFileStream::Open(const wchar_t* pszPath, DWORD* pdwError)
{
    // The DLL may be appending to the file right now.
    m_hFile = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        *pdwError = GetLastError();
        return false;
    }
    m_window.resize(WINDOW_BYTES);
    m_text.resize(LOG_RECORD_TEXT_CCH);
    return true;
}

bool CLogFileStream::Rewind()
{
    LARGE_INTEGER liZero;
    liZero.QuadPart = 0;
    if (!SetFilePointerEx(m_hFile, liZero, NULL, FILE_BEGIN)) {
        m_dwError = GetLastError();
        return false;
    }
    m_cbWindow = m_ofs = 0;
    m_ullWindowStart = 0;
    m_bEnd = m_bSplit = m_bContinues = m_bStarted = false;
    return true;
}

// Moves the window so that it holds the next piece's bytes and those behind it.
bool CLogFileStream::Fill(bool bForce)
{
    if (m_bEnd || (!bForce && m_cbWindow - m_ofs >= LOOKAHEAD_BYTES)) return true;
    size_t ofsKeep = m_ofs > KEEP_BEHIND_BYTES ? m_ofs - KEEP_BEHIND_BYTES : 0;
    memmove(m_window.data(), m_window.data() + ofsKeep, m_cbWindow - ofsKeep);
    m_ullWindowStart += ofsKeep;
    m_cbWindow -= ofsKeep;
    m_ofs -= ofsKeep;
    while (m_cbWindow < m_window.size()) {
        DWORD cbRead = 0;
        if (!ReadFile(m_hFile, m_window.data() + m_cbWindow, static_cast<DWORD>(m_window.size() - m_cbWindow), &cbRead,
                      NULL)) {
            m_dwError = GetLastError();
            return false;
        }
        if (cbRead == 0) {
            m_bEnd = true;
            break;
        }
        m_cbWindow += cbRead;
    }
    return true;
}

bool CLogFileStream::Next(SLogEntry* pEntry)
{
    if (!Fill(false)) return false;
    if (!m_bStarted) {
        m_bStarted = true;
        m_bStartsLikeLog = ::StartsLikeLog(m_window.data(), m_cbWindow);
    }
    SLogPiece stPiece;
    if (!ReadLogPiece(m_window.data(), m_cbWindow, m_ofs, m_text.data(), &stPiece)) return false;
    // A raw stretch that reaches the window's end may go on behind it: the part that is
    // surely raw now (once the window starts at the stretch), the rest as the next piece.
    size_t cbSure = 0;
    for (int iTry = 0; stPiece.eKind == LOGPIECE_RAW && !m_bEnd && iTry < 2; ++iTry) {
        cbSure = m_cbWindow - m_ofs > LOOKAHEAD_BYTES ? m_cbWindow - m_ofs - LOOKAHEAD_BYTES : 0;
        cbSure -= cbSure % RAW_LINE_BYTES;
        if (stPiece.cb <= cbSure) break;
        if (cbSure != 0) {
            stPiece.cb = cbSure;
            m_bSplit = true;
            break;
        }
        if (!Fill(true) || !ReadLogPiece(m_window.data(), m_cbWindow, m_ofs, m_text.data(), &stPiece)) return false;
    }
    pEntry->eKind = stPiece.eKind;
    pEntry->ullOffset = m_ullWindowStart + m_ofs;
    pEntry->bContinued = m_bContinues && stPiece.eKind == LOGPIECE_RAW;
    m_bContinues = m_bSplit;
    m_bSplit = false;
    pEntry->pBytes = m_window.data() + m_ofs;
    pEntry->stFields = SLogRecordFields();
    pEntry->message.clear();
    if (stPiece.eKind != LOGPIECE_RAW) {
        ParseLogRecord(m_text.data(), &pEntry->stFields);
        size_t cbPrefix = static_cast<size_t>(pEntry->stFields.pszMessage - m_text.data());
        pEntry->message.assign(pEntry->stFields.pszMessage, stPiece.cbText - cbPrefix);
        pEntry->stFields.pszMessage = NULL;
    }
    pEntry->cb = stPiece.cb;
    m_ofs += stPiece.cb;
    return true;
}
