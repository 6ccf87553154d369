/*
 * Turns one log entry into a single JSON object through CJsonWriter. A raw piece ends early with
 * its bytes in hex; a record or a cut goes on to its fields and its decoded message. The decoding
 * reports whether it was exact, and that alone decides if message_bytes is filled or null.
 */
#include "LogJson.h"

#include "Json.h"
#include "LogLines.h"

#include "store/HexEncode.h"

namespace {

std::wstring Hex(const unsigned char* pBytes, size_t cb)
{
    // The one character beyond the digits is dropped again after the encoding: 3 bytes take 7
    // characters, cut back to 6.
    std::wstring hex(2 * cb + 1, L'\0');
    HexEncodeW(&hex[0], pBytes, static_cast<int32_t>(cb));
    hex.resize(2 * cb);
    return hex;
}

const wchar_t* KindName(LogPieceKind eKind)
{
    switch (eKind) {
        case LOGPIECE_RECORD:
            return L"record";
        case LOGPIECE_CUT:
            return L"cut";
        default:
            return L"raw";
    }
}

}  // namespace

std::wstring LogEntryJson(const wchar_t* pszPath, const SLogEntry& stEntry, int nYear)
{
    CJsonWriter clsJson;
    clsJson.Text(L"command", L"log").Text(L"file", pszPath).Text(L"kind", KindName(stEntry.eKind));
    clsJson.Number(L"offset", static_cast<long long>(stEntry.ullOffset));
    clsJson.Number(L"length", static_cast<long long>(stEntry.cb));
    if (stEntry.eKind == LOGPIECE_RAW) {
        clsJson.Bool(L"continued", stEntry.bContinued).Text(L"bytes", Hex(stEntry.pBytes, stEntry.cb));
        return clsJson.Finish();
    }
    const SLogRecordFields& stFields = stEntry.stFields;
    clsJson.Text(L"time", LogRecordTime(stFields, nYear));
    // A year outside 1 to 9999 is written as null, so a caller without a known year can pass 0.
    if (nYear > 0 && nYear <= 9999) {
        clsJson.Number(L"year", nYear);
    } else {
        clsJson.Null(L"year");
    }
    clsJson.Text(L"level", LogLevelName(stFields.chLevel));
    clsJson.Number(L"process_id", stFields.dwProcessId).Number(L"thread_id", stFields.dwThreadId);
    bool bExact = true;
    clsJson.Text(L"message", DecodedLogText(stEntry.message, &bExact));
    // A byte that is no character of the code page: the message's bytes say what it was.
    if (bExact) {
        clsJson.Null(L"message_bytes");
    } else {
        clsJson.Text(L"message_bytes",
                     Hex(reinterpret_cast<const unsigned char*>(stEntry.message.data()), stEntry.message.size()));
    }
    return clsJson.Finish();
}
