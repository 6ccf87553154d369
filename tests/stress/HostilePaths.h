// Paths that no add-in should pass, made from a seed: lengths from 0 to 33,000 characters,
// both separators, doubled and trailing, dots and dot components, the "\\?\" and "\\.\"
// prefixes, device names, unpaired surrogates and other odd characters, trailing spaces and
// dots, and decorated forms of real files. The same seed gives the same paths.
#pragma once

#include <windows.h>

#include <random>
#include <string>
#include <vector>

namespace zedstress {

const size_t HOSTILE_PATH_MAX_CCH = 33000;

class CHostilePaths {
public:
    // realFiles: existing files whose decorated forms are made; folder: where the odd names
    // of the other paths lie; destinationFolder: where the names of ContainedDestination go
    // (it must exist and hold nothing the test needs).
    CHostilePaths(unsigned nSeed, const std::vector<std::wstring>& realFiles, const std::wstring& folder,
                  const std::wstring& destinationFolder);

    // Any path at all; *pbNull tells that a null pointer is to be passed instead.
    std::wstring Any(bool* pbNull);
    // A path that names no device, so that reading it cannot wait for input: decorated
    // real files, missing names, odd names in the folder.
    std::wstring NoDevice();
    // A path in the destination folder whatever the system makes of it: one name of odd characters
    // that is neither a device nor made of dots and spaces only, with no separator, ":"
    // or wildcard; at most 200 characters, so that the agent's slot holds it whole.
    std::wstring ContainedDestination();

    unsigned Below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(m_rng() % n); }

private:
    size_t PickLength();
    // bInName: nothing that a name cannot hold; bWellFormed: no control character,
    // noncharacter or unpaired surrogate either.
    wchar_t OddChar(bool bInName, bool bWellFormed = false);
    std::wstring Name(size_t cch, bool bContained, bool bWellFormed = false);
    std::wstring Decorated(const std::wstring& path, bool bDevicesAllowed);
    std::wstring Device();
    std::wstring Garbage(size_t cch);
    std::wstring Separator();
    // path padded with components up to about cch characters (or cut to cch).
    std::wstring PaddedTo(std::wstring path, size_t cch, bool bDevicesAllowed);

    std::mt19937 m_rng;
    std::vector<std::wstring> m_realFiles;
    std::wstring m_folder;
    std::wstring m_destinationFolder;
};

// Whether a file name would name a device (CON, NUL, COM1, LPT1, ... with or without an
// extension or trailing spaces), by the rule the system applies to the final component.
bool IsDeviceName(const std::wstring& name);

// zmrIFF05's answer to a source's extension, worked out on its own from the documented rule:
// the final component as Windows resolves it (from its first ':' on dropped, then trailing
// blanks and dots, but for a path in the "\\?\" form), and for a component with a "~" (a
// short name, maybe) that the system gives a long name, that name's final component,
// resolved alike; its extension from its
// last dot, however long the path;
// IFERR_NO_EXTENSION without one and for a path with neither folder nor base name (a
// folder of one backslash counts as none); otherwise IFERR_SUCCESS when its invariant
// upper case occurs in the joined list, IFERR_NOT_TARGET when not. A null source has no
// extension.
DWORD ExpectedExtensionAnswer(const wchar_t* pszSource, const std::wstring& list);

// A text copied onto read-only pages that end right behind its terminator (behind its
// fourth character when it is shorter), followed by a page that may not be touched at all:
// reading past the end or writing into it faults.
class CGuardedText {
public:
    CGuardedText();
    ~CGuardedText();
    CGuardedText(const CGuardedText&) = delete;
    CGuardedText& operator=(const CGuardedText&) = delete;

    // The guarded copy of text, valid until the next Place; null when text is null.
    const wchar_t* Place(const std::wstring* pText);

private:
    BYTE* m_pBase;
    SIZE_T m_cbData;  // the pages the texts go on, between two pages that may not be touched
};

// A status variable at the very end of its page, which is followed by a page that may not
// be touched; the bytes in front of it carry a pattern that must stay.
class CGuardedStatus {
public:
    CGuardedStatus();
    ~CGuardedStatus();
    CGuardedStatus(const CGuardedStatus&) = delete;
    CGuardedStatus& operator=(const CGuardedStatus&) = delete;

    // Sets the variable to dwValue and returns it.
    DWORD* Reset(DWORD dwValue);
    // The pattern in front of the variable is whole.
    bool FrontIntact() const;

private:
    BYTE* m_pBase;
};

// "\x" escapes for every character outside printable ASCII, so that a failing path can be
// read and written back into a test.
std::string Escaped(const std::wstring& text);

}  // namespace zedstress
