// zedctl store show FILE [--key K]: the header fields of a policy store, each check of the
// reader on its own line, and the policy entries when the store is valid.
// zedctl store create --text TEXT [--key K] [--no-mark] OUT: writes a policy store as the
// agent does. Without --key both take the configured ADE store key; --key "" means no key.
// The key itself is never shown.
#include "Zedctl.h"

#include "Json.h"
#include "common/Handles.h"
#include "common/SafeStr.h"
#include "policy/PolicyFuncs.h"
#include "policy/PolicyStoreWriter.h"
#include "store/SecureStore.h"

#include "SharedValues.h"

#include <memory>
#include <vector>

#include <wchar.h>

namespace {

// The parsed command line of show or create. The pointers refer to argv and are not owned.
// bKeyGiven is needed because --key "" and a missing --key both leave the key empty, yet the first
// means no key and the second means the configured one.
struct SStoreArgs {
    std::vector<const wchar_t*> operands;
    const wchar_t* pszText = NULL;
    bool bKeyGiven = false;
    std::string key;
    bool bNoMark = false;
};

// The key as the reader takes it: its bytes. Only ASCII has the same bytes in every code page.
bool KeyFromArgument(const wchar_t* pszArg, std::string* pKey)
{
    // Clearing first lets a repeated --key replace the earlier key instead of adding to it.
    pKey->clear();
    for (const wchar_t* p = pszArg; *p != L'\0'; ++p) {
        // Accepts space (0x20) to tilde (0x7E), so a tab (0x09) or an accented letter (0xE9) is
        // refused and the cast below loses nothing. An empty argument passes and gives an empty
        // key.
        if (*p < 0x20 || *p > 0x7E) return false;
        pKey->push_back(static_cast<char>(*p));
    }
    return true;
}

// 0 when the arguments are right, else the exit code after the message.
int ParseStoreArgs(int argc, wchar_t** argv, bool bCreate, SStoreArgs* pstArgs)
{
    // An option that takes a value consumes the next argument as it stands, even one that begins
    // with two dashes: --text --no-mark stores the text "--no-mark" and leaves bNoMark false.
    for (int i = 0; i < argc; ++i) {
        const wchar_t* pszArg = argv[i];
        if (wcscmp(pszArg, L"--key") == 0) {
            if (i + 1 >= argc) return UsageError(L"store", L"missing K after --key");
            if (!KeyFromArgument(argv[++i], &pstArgs->key))
                return UsageError(L"store", L"the key must be printable ASCII");
            pstArgs->bKeyGiven = true;
        } else if (bCreate && wcscmp(pszArg, L"--text") == 0) {
            if (i + 1 >= argc) return UsageError(L"store", L"missing TEXT after --text");
            pstArgs->pszText = argv[++i];
        } else if (bCreate && wcscmp(pszArg, L"--no-mark") == 0) {
            pstArgs->bNoMark = true;
        } else if (pszArg[0] == L'-' && pszArg[1] == L'-') {
            // For show, --text and --no-mark end up here too, since their branches need bCreate.
            // An argument with a single dash is not an option and goes on to the operands.
            return UsageError(L"store", (std::wstring(L"unknown option ") + pszArg).c_str());
        } else {
            pstArgs->operands.push_back(pszArg);
        }
    }
    // The counts are checked after the loop, so options may stand before or after the operand.
    // Callers can rely on operands[0] once this function returns 0.
    if (pstArgs->operands.size() != 1)
        return UsageError(L"store", bCreate ? L"create takes one OUT operand" : L"show takes one FILE operand");
    if (bCreate && pstArgs->pszText == NULL) return UsageError(L"store", L"create needs --text TEXT");
    // The configured key is used only when --key did not appear at all, so an explicit empty key
    // stays empty.
    if (!pstArgs->bKeyGiven) pstArgs->key = ZED_ADE_STORE_KEY;
    return 0;
}

const wchar_t* RightOrWrong(BOOL bRight)
{
    return bRight ? L"right" : L"wrong";
}

// Whether an absent mark is right depends on the key: right without one, wrong with one. The
// key_check_mark flag in StoreShow applies the same rule and has to change together with this one.
const wchar_t* MarkVerdict(SecureStoreMark eMark, bool bHasKey)
{
    switch (eMark) {
        case SSMARK_RIGHT:
            return L"right";
        case SSMARK_ABSENT:
            return bHasKey ? L"wrong: none, and a reader with a key requires one" : L"right: none, and no key";
        case SSMARK_NO_KEY:
            return L"wrong: present, but no key";
        default:
            return L"wrong: made with another key";
    }
}

// Two upper-case digits for each byte and no separator: the bytes 0A FF become "0AFF".
std::wstring Hex(const BYTE* pb, size_t cb)
{
    std::wstring hex;
    wchar_t szByte[4];
    for (size_t i = 0; i < cb; ++i) {
        StringCchPrintfW(szByte, 4, L"%02X", pb[i]);
        hex += szByte;
    }
    return hex;
}

// The header text as stored: up to its first NUL within the 40 bytes, in the ANSI code page.
std::wstring StoredHeaderText(const SecureStoreHeader& stHeader)
{
    // The extra zero byte ends the text even when all the stored bytes are in use and hold no NUL.
    char szText[SECURE_STORE_HEADER_TEXT_BYTES + 1] = {};
    memcpy(szText, stHeader.szHeaderText, SECURE_STORE_HEADER_TEXT_BYTES);
    wchar_t szWide[SECURE_STORE_WIDE_TEXT_CCH] = {};
    CSecureStore::AnsiToWide(szText, szWide);
    return szWide;
}

void ShowHeader(const wchar_t* pszPath, const SecureStoreHeader& stHeader, CJsonWriter* pclsJson)
{
    wchar_t szLine[128];
    TextLine(std::wstring(L"file:               ") + pszPath);
    TextLine(L"header text:        \"" + StoredHeaderText(stHeader) + L"\"");
    TextLine(L"digest:             " + Hex(stHeader.byaDigest, MD5_DIGEST_SIZE));
    StringCchPrintfW(szLine, 128, L"first block offset: %lu", stHeader.dwFirstBlockOffset);
    TextLine(szLine);
    StringCchPrintfW(szLine, 128, L"reserved:           0x%08lX", stHeader.dwReserved);
    TextLine(szLine);
    // The mark's 8 bytes as the file holds them at offset 64, the order of the documents' dumps.
    unsigned char abyMark[sizeof(stHeader.dwaEncMark)];
    memcpy(abyMark, stHeader.dwaEncMark, sizeof(abyMark));
    wchar_t szMark[32];
    StringCchPrintfW(szMark, 32, L"%02X %02X %02X %02X %02X %02X %02X %02X", abyMark[0], abyMark[1], abyMark[2],
                     abyMark[3], abyMark[4], abyMark[5], abyMark[6], abyMark[7]);
    TextLine(std::wstring(L"key-check mark:     ") + szMark);
    pclsJson->Text(L"file", pszPath).BeginObject(L"header").Text(L"text", StoredHeaderText(stHeader));
    pclsJson->Text(L"digest", Hex(stHeader.byaDigest, MD5_DIGEST_SIZE));
    pclsJson->Number(L"first_block_offset", stHeader.dwFirstBlockOffset).Number(L"reserved", stHeader.dwReserved);
    pclsJson->Text(L"key_check_mark", szMark).EndObject();
}

void ShowList(const wchar_t* pszTitle, const wchar_t* pszJsonName, const CPolicyList& clsList, CJsonWriter* pclsJson)
{
    TextLine(std::wstring(pszTitle) + L" (" + std::to_wstring(clsList.GetCount()) + L"):");
    pclsJson->BeginArray(pszJsonName);
    // First gives NULL for an empty list, which then shows as a title with (0) and an empty JSON
    // array.
    for (const wchar_t* p = clsList.First(); p != NULL; p = clsList.Next(p)) {
        TextLine(std::wstring(L"  ") + p);
        pclsJson->Text(NULL, p);
    }
    pclsJson->EndArray();
}

// The reader deletes a store whose block it cannot reach; shown stores are read from a
// private copy, so that showing never changes or removes the file.
class CTempCopy {
public:
    ~CTempCopy()
    {
        // An empty path means that Make created no file, so there is nothing to delete.
        if (m_szPath[0] == L'\0') return;
        // CopyFileW carries the attributes over, and DeleteFileW refuses a read-only file, so
        // without this the copy of a read-only store would stay behind.
        SetFileAttributesW(m_szPath, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(m_szPath);
    }
    bool Make(const wchar_t* pszSource)
    {
        wchar_t szDir[MAX_PATH];
        DWORD cch = GetTempPathW(MAX_PATH, szDir);
        // With 0 as the unique number, GetTempFileNameW creates the file and so reserves the name.
        // The copy below must therefore be allowed to overwrite it.
        if (cch == 0 || cch >= MAX_PATH || !GetTempFileNameW(szDir, L"zst", 0, m_szPath)) {
            // Emptied so that the destructor does not act on a name that was never created.
            m_szPath[0] = L'\0';
            return false;
        }
        // When the copy fails the path is kept, so the destructor still removes the file that
        // GetTempFileNameW made.
        return CopyFileW(pszSource, m_szPath, FALSE) != FALSE;
    }
    const wchar_t* Path() const { return m_szPath; }

private:
    wchar_t m_szPath[MAX_PATH] = {};
};

// Reads the first block through the store object, parses it as policy text and shows both lists.
// StoreShow calls it only after Inspect found the store valid. A failure returns before either
// list is written, so the JSON then has neither array.
int ShowEntries(CSecureStore* pclsStore, const wchar_t* pszCopy, CJsonWriter* pclsJson)
{
    CHandle hFile(CreateFileW(pszCopy, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL));
    DWORD cbFile = hFile.Holds() ? GetFileSize(hFile.Get(), NULL) : INVALID_FILE_SIZE;
    hFile.Close();
    // ReadBlock takes the size as an int, so a larger file cannot be described to it.
    if (cbFile == INVALID_FILE_SIZE || cbFile > 0x7FFFFFFF) {
        ErrLine(L"cannot read the store's block");
        return ZEDCTL_EXIT_FAILED;
    }
    // The size of the whole file serves as the upper limit for the block. cbBlock goes in as the
    // room available and comes back as the length read.
    std::vector<BYTE> block(cbFile + 2, 0);
    int cbBlock = static_cast<int>(cbFile);
    if (!pclsStore->ReadBlock(block.data(), &cbBlock)) {
        ErrLine(L"the store's first block cannot be read");
        return ZEDCTL_EXIT_FAILED;
    }
    // Room for the text and a final NUL, even with an odd length: 7 bytes give 7 / 2 + 2 = 5
    // characters, of which three are full, one is half filled and the last stays NUL for the
    // parser.
    std::vector<wchar_t> text(static_cast<size_t>(cbBlock) / 2 + 2, L'\0');
    memcpy(text.data(), block.data(), static_cast<size_t>(cbBlock));
    CPolicyFuncsEx clsPolicy;
    clsPolicy.ParseAdePolicyText(text.data());
    ShowList(L"extensions", L"extensions", clsPolicy.GetAdeExtList(), pclsJson);
    ShowList(L"other entries", L"other_entries", clsPolicy.GetAdeEtcList(), pclsJson);
    return ZEDCTL_EXIT_OK;
}

int StoreShow(int argc, wchar_t** argv)
{
    SStoreArgs stArgs;
    if (int nExit = ParseStoreArgs(argc, argv, false, &stArgs)) return nExit;
    const wchar_t* pszPath = stArgs.operands[0];

    // Declared before clsStore and therefore destroyed after it, so the temporary file is deleted
    // once the store object is gone. Every return below cleans up the same way.
    CTempCopy clsCopy;
    if (!clsCopy.Make(pszPath)) {
        ErrLine(std::wstring(L"cannot read ") + pszPath + ErrorSuffix(GetLastError()));
        return ZEDCTL_EXIT_FAILED;
    }
    wchar_t szHeaderText[SECURE_STORE_HEADER_TEXT_CCH];
    CPolicyFuncsEx::FormatAdeHeaderText(szHeaderText);
    CSecureStore clsStore;
    // Path, expected header text and key must all be set before Inspect, which judges the file
    // against them.
    clsStore.SetStorePath(clsCopy.Path());
    clsStore.SetHeaderText(szHeaderText);
    clsStore.SetKey(stArgs.key.c_str());

    SecureStoreInspection stCheck;
    // False here means that there is no complete header to show. Failed checks are reported
    // through stCheck instead, and the message names the user's file, not the copy.
    if (!clsStore.Inspect(&stCheck)) {
        ErrLine(std::wstring(pszPath) + L" is not a store: shorter than its 72-byte header");
        return ZEDCTL_EXIT_FAILED;
    }
    CJsonWriter clsJson;
    clsJson.Text(L"command", L"store show");
    ShowHeader(pszPath, clsStore.GetHeader(), &clsJson);
    bool bHasKey = !stArgs.key.empty();
    TextLine(std::wstring(L"header text is ") + RightOrWrong(stCheck.bHeaderText) + L" (expected \"" + szHeaderText +
             L"\")");
    TextLine(std::wstring(L"digest is ") + RightOrWrong(stCheck.bDigest));
    TextLine(std::wstring(L"key-check mark is ") + MarkVerdict(stCheck.eMark, bHasKey));
    clsJson.BeginObject(L"checks").Bool(L"header_text", stCheck.bHeaderText != FALSE);
    clsJson.Text(L"expected_header_text", szHeaderText).Bool(L"digest", stCheck.bDigest != FALSE);
    clsJson.Bool(L"key_check_mark", stCheck.eMark == SSMARK_RIGHT || (stCheck.eMark == SSMARK_ABSENT && !bHasKey));
    clsJson.Text(L"key_check_mark_verdict", MarkVerdict(stCheck.eMark, bHasKey)).EndObject();
    clsJson.Bool(L"valid", stCheck.bValid != FALSE);

    // Starts as failure, so an invalid store exits with ZEDCTL_EXIT_FAILED although its header was
    // shown. Only ShowEntries can change it to success.
    int nExit = ZEDCTL_EXIT_FAILED;
    if (!stCheck.bValid) {
        TextLine(L"store is not valid: no entries shown");
    } else {
        TextLine(L"store is valid");
        nExit = ShowEntries(&clsStore, clsCopy.Path(), &clsJson);
    }
    // The JSON is finished here for invalid stores and for failed reads as well, so a script gets
    // the checks and the exit code in those cases too.
    if (JsonRequested()) OutLine(clsJson.Number(L"exit", nExit).Finish());
    return nExit;
}

int StoreCreate(int argc, wchar_t** argv)
{
    SStoreArgs stArgs;
    if (int nExit = ParseStoreArgs(argc, argv, true, &stArgs)) return nExit;
    const wchar_t* pszOut = stArgs.operands[0];
    // The option is negative and the parameter positive, hence the swap: without --no-mark the
    // writer is asked for the mark.
    if (!WritePolicyStore(pszOut, stArgs.pszText, stArgs.key.c_str(), stArgs.bNoMark ? FALSE : TRUE)) {
        ErrLine(std::wstring(L"cannot write ") + pszOut + ErrorSuffix(GetLastError()));
        return ZEDCTL_EXIT_FAILED;
    }
    // An empty key decides the wording first, so --key "" reports a plain store whether or not
    // --no-mark was given.
    const wchar_t* pszKind =
        stArgs.key.empty() ? L"plain, no key"
                           : (stArgs.bNoMark ? L"encrypted, no key-check mark" : L"encrypted, with key-check mark");
    OutLine(std::wstring(L"wrote ") + pszOut + L" (" + pszKind + L")");
    return ZEDCTL_EXIT_OK;
}

}  // namespace

int CmdStore(int argc, wchar_t** argv)
{
    if (argc < 1) return UsageError(L"store", L"missing show or create");
    // Dropping the action word makes the remaining arguments start at index 0, as ParseStoreArgs
    // expects.
    if (wcscmp(argv[0], L"show") == 0) return StoreShow(argc - 1, argv + 1);
    if (wcscmp(argv[0], L"create") == 0) {
        // Refused before StoreCreate runs, so no file is written when the output form is not
        // supported.
        if (JsonRequested()) return UsageError(L"store", L"create takes no --json");
        return StoreCreate(argc - 1, argv + 1);
    }
    return UsageError(L"store", (std::wstring(L"unknown action ") + argv[0]).c_str());
}
