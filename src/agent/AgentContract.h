// Everything this library expects of the DRM agent on the same machine: the names of its
// objects and files, the layout of its request area, and the names of the objects that the
// library creates for it to see. The library, its tests, zedctl and the agent stand-in all
// take these values from here, so that both sides of the contract cannot drift apart.
#pragma once

#include <windows.h>

// --- Encryption request channel: three objects that the agent creates and the library opens.

constexpr wchar_t AGENT_REQUEST_EVENT_NAME[] = L"Global\\ZMRFA.ENC";
constexpr wchar_t AGENT_REQUEST_MUTEX_NAME[] = L"Global\\VIRIRAZ_FAENC_2009";
constexpr wchar_t AGENT_REQUEST_AREA_NAME[] = L"Global\\ZMRADEMapWork_FA_E";

// The rights the library opens them with, no more than it uses: it signals the event, waits
// for and releases the mutex (a release needs only ownership), and reads and writes the
// area. The agent must grant at least these to the host, and need grant no more.
constexpr DWORD AGENT_REQUEST_EVENT_ACCESS = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD AGENT_REQUEST_MUTEX_ACCESS = SYNCHRONIZE;
constexpr DWORD AGENT_REQUEST_AREA_ACCESS = FILE_MAP_READ | FILE_MAP_WRITE;

// The reply event of one request, created by the library in its own session's namespace:
// prefix, process id, thread id, tick count and slot number, each number signed decimal.
constexpr wchar_t AGENT_REPLY_EVENT_FORMAT[] = L"%s_%d_%d_%d_%d";
constexpr wchar_t AGENT_REPLY_EVENT_PREFIX[] = L"ZMRFA.ENC";

// How long the library waits for the agent to signal a reply event, once the request is placed.
constexpr DWORD AGENT_REPLY_WAIT_MS = 300000;

// How long the library waits in all for a place in the area before it gives up on the
// request: for the request mutex, which any user's process may hold, and, when all slots are
// taken, for the agent to free one, trying again without holding the mutex.
constexpr DWORD AGENT_FREE_SLOT_WAIT_MS = 30000;

// --- The request area: 50 slots laid out as parallel arrays, text in UTF-16LE.

constexpr DWORD ENC_AREA_BYTES = 500000;  // the library maps this many bytes
constexpr DWORD ENC_SLOT_COUNT = 50;

// States of dwaSlotState: the library claims a free slot, only the agent frees it.
constexpr DWORD ENC_SLOT_FREE = 0;
constexpr DWORD ENC_SLOT_CLAIMED = 1;

// One field of the area: slot i's element lies at dwOffset + i * cbStride and holds
// cElements units of cbElement bytes (wide texts: characters, terminator included).
struct SEncAreaField {
    DWORD dwOffset;
    DWORD cbStride;
    DWORD cElements;
    DWORD cbElement;
};

constexpr SEncAreaField ENC_FIELD_SLOT_STATE = {0, 4, 1, 4};             // dwaSlotState
constexpr SEncAreaField ENC_FIELD_SLOT_STATUS = {1000, 4, 1, 4};         // dwaSlotStatus
constexpr SEncAreaField ENC_FIELD_TARGET_PATH = {1600, 1040, 520, 2};    // wszaTargetPath
constexpr SEncAreaField ENC_FIELD_REPLY_EVENT = {105600, 520, 260, 2};   // wszaReplyEvent
constexpr SEncAreaField ENC_FIELD_SLOT_EXTRA = {339600, 520, 260, 2};    // wszaSlotExtra
constexpr SEncAreaField ENC_FIELD_HOST_PROCESS = {365600, 520, 260, 2};  // wszaHostProcess

// The longest texts the library writes into a slot, terminator not counted; longer ones are cut.
constexpr DWORD ENC_TARGET_PATH_MAX_CHARS = 518;  // wszaTargetPath
constexpr DWORD ENC_SLOT_TEXT_MAX_CHARS = 258;    // wszaReplyEvent, wszaHostProcess
static_assert(ENC_TARGET_PATH_MAX_CHARS < ENC_FIELD_TARGET_PATH.cElements &&
                  ENC_SLOT_TEXT_MAX_CHARS < ENC_FIELD_REPLY_EVENT.cElements &&
                  ENC_SLOT_TEXT_MAX_CHARS < ENC_FIELD_HOST_PROCESS.cElements,
              "a cut text and its terminator must fit its field");

// The last field must end inside the mapped bytes.
static_assert(ENC_FIELD_HOST_PROCESS.dwOffset + ENC_SLOT_COUNT * ENC_FIELD_HOST_PROCESS.cbStride <= ENC_AREA_BYTES,
              "the request area layout does not fit the mapped bytes");

// The area is the same bytes for 32-bit and 64-bit programs on either side: every offset
// and size is pinned here, and its elements are 32-bit words and UTF-16 units only, so no
// pointer-sized value can enter it.
static_assert(ENC_AREA_BYTES == 500000 && ENC_SLOT_COUNT == 50, "the agent maps 500000 bytes of 50 slots");
static_assert(sizeof(DWORD) == 4 && sizeof(wchar_t) == 2, "slot elements are 32-bit words and UTF-16 units");
constexpr bool EncFieldIs(const SEncAreaField& stField, DWORD dwOffset, DWORD cbStride, DWORD cElements,
                          DWORD cbElement)
{
    return stField.dwOffset == dwOffset && stField.cbStride == cbStride && stField.cElements == cElements &&
           stField.cbElement == cbElement && stField.cElements * stField.cbElement == stField.cbStride;
}
static_assert(EncFieldIs(ENC_FIELD_SLOT_STATE, 0, 4, 1, sizeof(DWORD)), "dwaSlotState");
static_assert(EncFieldIs(ENC_FIELD_SLOT_STATUS, 1000, 4, 1, sizeof(DWORD)), "dwaSlotStatus");
static_assert(EncFieldIs(ENC_FIELD_TARGET_PATH, 1600, 1040, 520, sizeof(wchar_t)), "wszaTargetPath");
static_assert(EncFieldIs(ENC_FIELD_REPLY_EVENT, 105600, 520, 260, sizeof(wchar_t)), "wszaReplyEvent");
static_assert(EncFieldIs(ENC_FIELD_SLOT_EXTRA, 339600, 520, 260, sizeof(wchar_t)), "wszaSlotExtra");
static_assert(EncFieldIs(ENC_FIELD_HOST_PROCESS, 365600, 520, 260, sizeof(wchar_t)), "wszaHostProcess");
// No field runs into the next one.
static_assert(ENC_FIELD_SLOT_STATE.dwOffset + ENC_SLOT_COUNT * ENC_FIELD_SLOT_STATE.cbStride <=
                      ENC_FIELD_SLOT_STATUS.dwOffset &&
                  ENC_FIELD_SLOT_STATUS.dwOffset + ENC_SLOT_COUNT * ENC_FIELD_SLOT_STATUS.cbStride <=
                      ENC_FIELD_TARGET_PATH.dwOffset &&
                  ENC_FIELD_TARGET_PATH.dwOffset + ENC_SLOT_COUNT * ENC_FIELD_TARGET_PATH.cbStride <=
                      ENC_FIELD_REPLY_EVENT.dwOffset &&
                  ENC_FIELD_REPLY_EVENT.dwOffset + ENC_SLOT_COUNT * ENC_FIELD_REPLY_EVENT.cbStride <=
                      ENC_FIELD_SLOT_EXTRA.dwOffset &&
                  ENC_FIELD_SLOT_EXTRA.dwOffset + ENC_SLOT_COUNT * ENC_FIELD_SLOT_EXTRA.cbStride <=
                      ENC_FIELD_HOST_PROCESS.dwOffset,
              "the fields of the request area overlap");

// --- The agent's program files in the DE-RUZ directory, checked in this order.

constexpr const wchar_t* AGENT_PROGRAM_FILES[] = {L"agtmain.exe", L"agthook01.dll", L"agtcore01.dll"};

// --- The agent's companion library in the DE-RUZ directory and its entry points.

// A process loads only a DLL of its own width: 64-bit hosts take the agent's 64-bit build
// of the companion library, with the same entry points.
constexpr wchar_t AGENT_COMPANION_DLL_32[] = L"ZMRPE.dll";
constexpr wchar_t AGENT_COMPANION_DLL_64[] = L"ZMRPE64.dll";
#if defined(_WIN64)
constexpr const wchar_t* AGENT_COMPANION_DLL = AGENT_COMPANION_DLL_64;
#else
constexpr const wchar_t* AGENT_COMPANION_DLL = AGENT_COMPANION_DLL_32;
#endif
constexpr DWORD AGENT_COMPANION_ENTRY_COUNT = 13;
constexpr const char* AGENT_COMPANION_ENTRY_NAMES[AGENT_COMPANION_ENTRY_COUNT] = {
    "nfpproc01", "nfpproc02", "nfpproc03", "nfpproc04", "nfpproc05", "nfpproc06", "nfpproc07",
    "nfpproc08", "nfpproc09", "nfpproc10", "nfpproc11", "nfpproc12", "nfpproc13",
};

// --- The automatic-encryption policy: the agent's store and the library's daily cache,
// each in a folder of the DE-RUZ directory.

constexpr wchar_t POLICY_STORE_FOLDER[] = L"policy";
constexpr wchar_t POLICY_STORE_FILE[] = L"polADE.dat";
constexpr wchar_t POLICY_CACHE_FOLDER[] = L"drmtmp";
constexpr wchar_t POLICY_CACHE_FILE[] = L"cachePolADE.dat";

// The header text of the store (its name, then its version), with which the agent writes it
// in the secure store format under the shared ADE store key and a key-check mark.
constexpr wchar_t POLICY_STORE_HEADER_NAME[] = L"VelMaxII Data FileA";
constexpr wchar_t POLICY_STORE_HEADER_VERSION[] = L"1.0";

// The lock the agent holds while it writes the store: the format completed with the
// upper-case hexadecimal encryption of POLICY_LOCK_NAME_TEXT under the shared key.
constexpr wchar_t POLICY_LOCK_NAME_FORMAT[] = L"Global\\PA_%s";
constexpr wchar_t POLICY_LOCK_NAME_TEXT[] = L"PolADE.dat";

// --- File-in-use events: created by the library in its own session's namespace, named by
// the host's process id and the file's name; the agent may open them to learn which files
// the host is handling.

constexpr wchar_t FILE_IN_USE_EVENT_FORMAT[] = L"FIE@%lu_%s";
