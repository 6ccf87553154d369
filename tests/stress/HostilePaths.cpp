/*
 * Draws random path texts, from ordinary to malformed, and holds them and a status word in memory
 * where stray access shows. The generator's methods share one random source: PickLength chooses a
 * size, OddChar and Name make components, PaddedTo and Decorated build whole paths, and Any,
 * NoDevice and ContainedDestination hand them out with fewer and fewer liberties. CGuardedText and
 * CGuardedStatus put a text and a DWORD directly before an inaccessible page.
 * ExpectedExtensionAnswer works out separately which status a source path deserves, and Escaped
 * makes a path printable.
 */
#include "HostilePaths.h"

#include "zeded4ed.h"

#include <stdio.h>
#include <string.h>

namespace zedstress {

namespace {

const wchar_t* const PREFIXES[] = {
    L"",       L"\\\\?\\",      L"\\\\.\\", L"\\\\", L"\\",   L"/", L"C:", L"C:\\", L"\\\\?\\C:\\", L"\\\\.\\C:\\",
    L"\\??\\", L"\\\\?\\UNC\\", L"..\\",    L".\\",  L"//?/",
};

const wchar_t* const DEVICES[] = {
    L"CON",    L"NUL",     L"AUX",    L"PRN",     L"COM1",     L"COM9", L"LPT1",  L"LPT3",
    L"CONIN$", L"CONOUT$", L"CLOCK$", L"nul.txt", L"Con .doc", L"NUL:", L"COM1:", L"lpt1.x.y",
};

// The terminating zero counts as an element here and in NOT_IN_NAMES, so OddChar draws below
// CountOf minus one.
const wchar_t PUNCTUATION[] = L" .~$#%&()+,;=@[]{}'!`^-_";
const wchar_t NOT_IN_NAMES[] = L"*?<>|\":";
// Odd characters beyond ASCII. Left out: U+0131 and U+017F, whose upper case is ASCII, so
// that no extension of them can match an ASCII entry of the policy after upper-casing.
const wchar_t BEYOND_ASCII[] = {0x00E9, 0x00DF, 0x03A9, 0x65E5, 0x3000, 0x00A0, 0x200B,
                                0xFEFF, 0xFFFD, 0x0130, 0x212A, 0x00C0, 0x0430};
// Upper case only, as IsDeviceName upper-cases before it compares. COM and LPT are missing because
// it tests them by length and prefix.
const wchar_t DEVICE_BASES[][8] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};

template <typename T, size_t N>
constexpr unsigned CountOf(const T (&)[N])
{
    return static_cast<unsigned>(N);
}

// A path without a separator is returned whole, and one that ends in a separator gives an empty
// text.
std::wstring FinalComponent(const std::wstring& path)
{
    size_t ofs = path.find_last_of(L"\\/");
    return ofs == std::wstring::npos ? path : path.substr(ofs + 1);
}

// True for an empty name too. Name uses it to keep "." and ".." from standing as a component that
// leads elsewhere.
bool OnlyDotsAndSpaces(const std::wstring& name)
{
    return name.find_first_not_of(L". ") == std::wstring::npos;
}

const size_t PAGE_BYTES = 4096;
const SIZE_T PLATFORM_READ_BYTES = 4 * sizeof(wchar_t);

}  // namespace

// Compares only what stands before the first dot or colon, without outer spaces and with ASCII
// letters upper-cased: "Con .doc" becomes "Con ", then "Con", then "CON", a device.
bool IsDeviceName(const std::wstring& name)
{
    std::wstring base = name.substr(0, name.find_first_of(L".:"));
    size_t first = base.find_first_not_of(L' ');
    size_t last = base.find_last_not_of(L' ');
    // A base of nothing but spaces has no first character, and substr would throw for npos.
    base = first == std::wstring::npos ? L"" : base.substr(first, last - first + 1);
    for (wchar_t& ch : base) {
        if (ch >= L'a' && ch <= L'z') ch = static_cast<wchar_t>(ch - L'a' + L'A');
    }
    for (const wchar_t* pszDevice : DEVICE_BASES) {
        if (base == pszDevice) return true;
    }
    // COM and LPT with any fourth character, the superscript digits too.
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0);
}

// realFiles must hold at least one path, because Any and NoDevice pick an index below its size.
CHostilePaths::CHostilePaths(unsigned nSeed, const std::vector<std::wstring>& realFiles, const std::wstring& folder,
                             const std::wstring& destinationFolder)
    : m_rng(nSeed), m_realFiles(realFiles), m_folder(folder), m_destinationFolder(destinationFolder)
{
}

// The result is at least 1 and at most HOSTILE_PATH_MAX_CCH, the length CGuardedText has room for.
size_t CHostilePaths::PickLength()
{
    switch (Below(10)) {
        case 0:
        case 1:
        case 2:
            return 1 + Below(40);
        case 3:
            return 250 + Below(20);  // around MAX_PATH
        case 4:
            return 505 + Below(25);  // around the long-path retry's limit and the slot's
        case 5:
            return 1000 + Below(4000);
        case 6:
            return HOSTILE_PATH_MAX_CCH - Below(300);
        default:
            return 20 + Below(130);
    }
}

// Never returns a separator or a zero, so a component stays one component and a text does not end
// early. bInName also keeps out wildcards and the colon; bWellFormed draws below 85, which cuts
// off the noncharacters and surrogates at the end of the scale.
wchar_t CHostilePaths::OddChar(bool bInName, bool bWellFormed)
{
    unsigned nPick = Below(bWellFormed ? 85 : 100);
    if (nPick < 40) {
        const wchar_t szAlnum[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        return szAlnum[Below(CountOf(szAlnum) - 1)];
    }
    if (nPick < 50) return Below(2) ? L'.' : L' ';
    if (nPick < 65) return PUNCTUATION[Below(CountOf(PUNCTUATION) - 1)];
    if (nPick < 70) return bInName ? L'_' : NOT_IN_NAMES[Below(CountOf(NOT_IN_NAMES) - 1)];
    if (nPick < 75) return bWellFormed ? L'~' : static_cast<wchar_t>(1 + Below(31));  // control characters
    if (nPick < 85) return BEYOND_ASCII[Below(CountOf(BEYOND_ASCII))];
    if (nPick < 90) return Below(2) ? 0xFFFE : 0xFFFF;
    return static_cast<wchar_t>(Below(2) ? 0xD800 + Below(0x400) : 0xDC00 + Below(0x400));  // unpaired surrogates
}

// A contained name that is a device or only dots and spaces gets an "n" in front and is then cch +
// 1 long: "CON" becomes "nCON", ".." becomes "n..".
std::wstring CHostilePaths::Name(size_t cch, bool bContained, bool bWellFormed)
{
    std::wstring name;
    for (size_t i = 0; i < cch; ++i) name += OddChar(bContained, bWellFormed);
    if (bContained && (OnlyDotsAndSpaces(name) || IsDeviceName(name))) name.insert(0, L"n");
    return name;
}

std::wstring CHostilePaths::Separator()
{
    const wchar_t* const apszSeparators[] = {L"\\", L"\\", L"/", L"\\\\", L"//", L"\\/"};
    return apszSeparators[Below(CountOf(apszSeparators))];
}

std::wstring CHostilePaths::Garbage(size_t cch)
{
    std::wstring text;
    while (text.size() < cch) text += Below(8) == 0 ? Separator() : std::wstring(1, OddChar(false, false));
    // A separator of two characters can carry the text one past cch.
    return text.substr(0, cch);
}

// Appends separators and names until cch is reached, then cuts. The cut can fall inside a name or
// even the given start, so "CONx" may end as "CON" although Name allowed it; NoDevice checks for
// that.
std::wstring CHostilePaths::PaddedTo(std::wstring path, size_t cch, bool bDevicesAllowed)
{
    while (path.size() < cch) {
        if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += Separator();
        path += Name(1 + Below(200), !bDevicesAllowed);
    }
    return path.substr(0, cch);
}

std::wstring CHostilePaths::Device()
{
    std::wstring device = DEVICES[Below(CountOf(DEVICES))];
    switch (Below(4)) {
        case 0:
            return device;
        case 1:
            return L"\\\\.\\" + device;
        case 2:
            return m_folder + L"\\" + device;
        default:
            return L"\\\\?\\" + m_folder + L"\\" + device;
    }
}

// Applies one to three changes on top of each other. The last separator is looked up anew each
// round, since earlier changes move it. Without bDevicesAllowed the draw stops before the default
// case, so no separator is put at the end.
std::wstring CHostilePaths::Decorated(const std::wstring& path, bool bDevicesAllowed)
{
    std::wstring result = path;
    for (unsigned n = 1 + Below(3); n > 0; --n) {
        size_t ofsName = result.find_last_of(L"\\/");
        if (ofsName == std::wstring::npos) ofsName = 0;
        switch (Below(bDevicesAllowed ? 11 : 10)) {
            case 0:
                for (wchar_t& ch : result) {
                    // Flipping bit 0x20 swaps the case of ASCII letters only, hence the limit:
                    // 0x61 "a" becomes 0x41 "A".
                    if (Below(3) == 0 && ch < 0x80 && iswalpha(ch)) ch = static_cast<wchar_t>(ch ^ 0x20);
                }
                break;
            case 1:
                for (unsigned i = 1 + Below(4); i > 0; --i) result += Below(2) ? L'.' : L' ';
                break;
            case 2:
                for (wchar_t& ch : result) {
                    if (ch == L'\\' && Below(2)) ch = L'/';
                }
                break;
            case 3:
                // Once a prefix is in front, the text no longer starts with "C:", so later rounds
                // cannot add a second one.
                if (result.compare(0, 2, L"C:") == 0) result.insert(0, L"\\\\?\\");
                break;
            case 4:
                if (result.compare(0, 2, L"C:") == 0) result.insert(0, L"\\\\.\\");
                break;
            case 5:
                result.insert(ofsName, L"\\.");
                break;
            case 6:
                // Inserted before the last separator: "C:\d\a.doc" becomes "C:\d\sub\..\a.doc".
                result.insert(ofsName, L"\\sub\\..");
                break;
            case 7:
                result.insert(ofsName, L"\\");
                break;
            case 8:
                result += Below(2) ? L":" + Name(1 + Below(8), true) : L"::$DATA";
                break;
            case 9:
                result += Below(2) ? L".PST" : L".pst";
                break;
            default:
                result += Separator();  // a folder's path now, or a device's
                break;
        }
    }
    return result;
}

// An empty text comes back in two cases; *pbNull tells the caller whether to pass a null pointer
// or a real empty string.
std::wstring CHostilePaths::Any(bool* pbNull)
{
    *pbNull = false;
    switch (Below(16)) {
        case 0:
            *pbNull = true;
            return L"";
        case 1:
            return L"";
        case 2:
        case 3:
        case 4:
            return Decorated(m_realFiles[Below(static_cast<unsigned>(m_realFiles.size()))], true);
        case 5:
            return Device();
        case 6:
        case 7:
            return Garbage(PickLength());
        case 8:
        case 9:
            return PaddedTo(PREFIXES[Below(CountOf(PREFIXES))], PickLength(), true);
        case 10:
            return PaddedTo(m_folder + Separator(), PickLength(), true);
        case 11:
            return PaddedTo(L"\\\\?\\" + m_folder + L"\\", PickLength(), true);
        case 12: {
            std::wstring separators;
            for (unsigned n = 1 + Below(12); n > 0; --n) separators += Separator();
            return separators;
        }
        case 13: {
            std::wstring dots;
            for (unsigned n = 1 + Below(6); n > 0; --n) dots += Below(3) ? L'.' : L' ';
            return Below(2) ? dots : m_folder + L"\\" + dots;
        }
        default:
            return Name(PickLength() % 300 + 1, false);
    }
}

std::wstring CHostilePaths::NoDevice()
{
    // Draws again until the final component is no device name, whatever the decoration or the cut
    // made of it.
    for (;;) {
        std::wstring path;
        switch (Below(6)) {
            case 0:
            case 1:
            case 2:
                path = Decorated(m_realFiles[Below(static_cast<unsigned>(m_realFiles.size()))], false);
                break;
            case 3:
                path = m_folder + L"\\" + Name(1 + Below(60), true);
                break;
            case 4:
                path = PaddedTo(L"", 1 + Below(80), false);  // relative
                break;
            default:
                path = PaddedTo(m_folder + L"\\", PickLength(), false);
                break;
        }
        // Also a cut may leave a device's name at the end.
        if (!IsDeviceName(FinalComponent(path))) return path;
    }
}

// The contained name has no separator, no colon and is not only dots, so the path stays directly
// under the destination folder.
std::wstring CHostilePaths::ContainedDestination()
{
    // Half of them such as a file system takes, so that many copies are made.
    std::wstring path = m_destinationFolder + L"\\" + Name(1 + Below(Below(4) == 0 ? 200 : 30), true, Below(2) == 0);
    return Below(4) == 0 ? L"\\\\?\\" + path : path;
}

// Layout: one inaccessible page, the data rounded up to whole pages, one more inaccessible page.
// Rounding takes 5000 bytes to 8192. If the allocation fails, Place returns NULL.
CGuardedText::CGuardedText() : m_pBase(NULL), m_cbData(0)
{
    SIZE_T cbText = (HOSTILE_PATH_MAX_CCH + 1) * sizeof(wchar_t);
    m_cbData = (cbText + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
    m_pBase =
        static_cast<BYTE*>(VirtualAlloc(NULL, m_cbData + 2 * PAGE_BYTES, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
}

CGuardedText::~CGuardedText()
{
    if (m_pBase != NULL) VirtualFree(m_pBase, 0, MEM_RELEASE);
}

// Puts the text at the very end of the data, so that reading beyond it faults, and leaves the data
// read-only, so that writing to it faults. Each call reuses the same place: an earlier pointer
// then shows the new contents. The text may have at most HOSTILE_PATH_MAX_CCH characters.
const wchar_t* CGuardedText::Place(const std::wstring* pText)
{
    if (pText == NULL || m_pBase == NULL) return NULL;
    BYTE* pData = m_pBase + PAGE_BYTES;
    DWORD dwOld = 0;
    VirtualProtect(pData, m_cbData, PAGE_READWRITE, &dwOld);
    // The system's path conversion under Wine compares the first four characters of any
    // path at once: a shorter text is followed by zero characters up to its fourth.
    SIZE_T cbText = (pText->size() + 1) * sizeof(wchar_t);
    // "C:" with its terminator takes 6 bytes and is given 8; from three characters on, the text's
    // own size decides.
    SIZE_T cbPlace = cbText < PLATFORM_READ_BYTES ? PLATFORM_READ_BYTES : cbText;
    wchar_t* pszText = reinterpret_cast<wchar_t*>(pData + m_cbData - cbPlace);
    memset(pszText, 0, cbPlace);
    memcpy(pszText, pText->c_str(), cbText);
    VirtualProtect(pData, m_cbData, PAGE_READONLY, &dwOld);
    return pszText;
}

namespace {
const BYTE STATUS_FRONT_PATTERN = 0xC3;
const size_t STATUS_FRONT_BYTES = 256;
}  // namespace

CGuardedStatus::CGuardedStatus()
    : m_pBase(static_cast<BYTE*>(VirtualAlloc(NULL, 2 * PAGE_BYTES, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)))
{
    if (m_pBase == NULL) return;
    // The pattern fills offsets 3836 to 4091 of the first page and the status takes 4092 to 4095,
    // right against the page that is closed next.
    memset(m_pBase + PAGE_BYTES - sizeof(DWORD) - STATUS_FRONT_BYTES, STATUS_FRONT_PATTERN, STATUS_FRONT_BYTES);
    DWORD dwOld = 0;
    VirtualProtect(m_pBase + PAGE_BYTES, PAGE_BYTES, PAGE_NOACCESS, &dwOld);
}

CGuardedStatus::~CGuardedStatus()
{
    if (m_pBase != NULL) VirtualFree(m_pBase, 0, MEM_RELEASE);
}

// Sets the status only. The pattern is not renewed, so damage from one call still shows after the
// next Reset.
DWORD* CGuardedStatus::Reset(DWORD dwValue)
{
    DWORD* pdwStatus = reinterpret_cast<DWORD*>(m_pBase + PAGE_BYTES - sizeof(DWORD));
    *pdwStatus = dwValue;
    return pdwStatus;
}

// A write behind the status faults at once, but one before it lands in open memory and shows only
// as a changed pattern byte.
bool CGuardedStatus::FrontIntact() const
{
    const BYTE* pFront = m_pBase + PAGE_BYTES - sizeof(DWORD) - STATUS_FRONT_BYTES;
    for (size_t i = 0; i < STATUS_FRONT_BYTES; ++i) {
        if (pFront[i] != STATUS_FRONT_PATTERN) return false;
    }
    return true;
}

// Backslashes are doubled so that a literal "\x{0041}" in a path cannot be taken for an escaped
// character. U+00E9 becomes \x{00E9}.
std::string Escaped(const std::wstring& text)
{
    std::string out;
    for (wchar_t ch : text) {
        if (ch == L'\\') {
            out += "\\\\";
        } else if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            char sz[16];
            snprintf(sz, sizeof(sz), "\\x{%04X}", static_cast<unsigned>(ch));
            out += sz;
        }
    }
    return out;
}

namespace {

// Where the final component of a path begins: behind a drive and behind the last separator.
size_t FinalComponentStart(const std::wstring& path)
{
    // "C:a.doc" gives 2 and "C:\d\a.doc" gives 5.
    size_t ofsFolder = path.size() >= 2 && path[1] == L':' ? 2 : 0;
    size_t ofsSeparator = path.find_last_of(L"\\/");
    return ofsSeparator == std::wstring::npos || ofsSeparator < ofsFolder ? ofsFolder : ofsSeparator + 1;
}

// The path without what Windows drops from its final component.
std::wstring Resolved(std::wstring path)
{
    size_t ofsName = FinalComponentStart(path);
    size_t ofsColon = path.find(L':', ofsName);
    if (ofsColon != std::wstring::npos) path.resize(ofsColon);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    while (path.size() > ofsName && (path.back() == L' ' || path.back() == L'.')) path.pop_back();
    return path;
}

}  // namespace

DWORD ExpectedExtensionAnswer(const wchar_t* pszSource, const std::wstring& list)
{
    if (pszSource == NULL) return IFERR_NO_EXTENSION;
    std::wstring source = Resolved(pszSource);
    // A tilde may mark a short name, whose extension can differ from the long one's:
    // "REPORT~1.DOC" may stand for "report.docx".
    bool bMayBeShort = source.find(L'~', FinalComponentStart(source)) != std::wstring::npos;
    DWORD cchLong = bMayBeShort ? GetLongPathNameW(source.c_str(), NULL, 0) : 0;
    std::wstring longName(cchLong, L'\0');
    // The first call's size includes the terminator and the second call's length does not, hence
    // the minus one. If either call fails, as for a file that does not exist, the path is judged
    // as written.
    if (cchLong > 0 && GetLongPathNameW(source.c_str(), &longName[0], cchLong) == cchLong - 1) {
        longName.resize(cchLong - 1);
        source = Resolved(longName);
    }
    size_t ofsFolder = source.size() >= 2 && source[1] == L':' ? 2 : 0;
    size_t ofsName = FinalComponentStart(source);
    size_t ofsDot = source.find_last_of(L'.');
    // A dot in a folder's name does not count: in "C:\a.b\file" the dot is at 4 and the name
    // starts at 7.
    if (ofsDot == std::wstring::npos || ofsDot < ofsName) return IFERR_NO_EXTENSION;
    std::wstring folder = source.substr(ofsFolder, ofsName - ofsFolder);
    // With no folder or only the root, a name whose only dot comes first has no extension:
    // "C:\.doc" has none, while "C:\d\.doc" has ".doc".
    if ((folder.empty() || folder == L"\\") && ofsDot == ofsName) return IFERR_NO_EXTENSION;
    std::wstring extension = source.substr(ofsDot);
    std::wstring upper(extension.size() + 1, L'\0');
    int cch =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, extension.c_str(), static_cast<int>(extension.size()),
                      &upper[0], static_cast<int>(upper.size()), NULL, NULL, 0);
    upper.resize(cch > 0 ? static_cast<size_t>(cch) : 0);
    // Only the extension was upper-cased, so the list must already be in upper case. The search is
    // for a part of the text: ".DO" is also found in ".DOC".
    return list.find(upper) != std::wstring::npos ? IFERR_SUCCESS : IFERR_NOT_TARGET;
}

}  // namespace zedstress
