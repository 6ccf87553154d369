// One list of policy entries, kept in one growing block.
#pragma once

#include <windows.h>

#include <stddef.h>

enum {
    POLICY_ITEM_CCH = 260,
    POLICY_ENTRY_MAX_CCH = POLICY_ITEM_CCH - 1,  // longer entries are cut
};

// A policy list, in the order of the text. Each entry's text is kept at its own length
// with its terminator, one behind the other in one heap block that doubles when it is
// full: a policy of many short entries holds about its own size, not a node per entry.
class CPolicyList {
public:
    CPolicyList() : m_pszBlock(NULL), m_cchUsed(0), m_cchCapacity(0), m_cEntries(0) {}
    ~CPolicyList() { Clear(); }
    CPolicyList(const CPolicyList&) = delete;
    CPolicyList& operator=(const CPolicyList&) = delete;

    // Appends at most 259 characters of a text (null: an empty entry); FALSE, with the
    // list unchanged, when memory runs out.
    BOOL Append(const wchar_t* pszText);
    // The same for the first cch characters of a text, which holds no terminator among them.
    BOOL Append(const wchar_t* pszText, size_t cch);
    // Removes every entry and gives the block back.
    void Clear();
    // Makes room for entries of cch characters in all, terminators included, at once, so
    // that no append up to there moves the block; FALSE when memory runs out.
    BOOL Reserve(size_t cch);
    // Gives back the room that no entry uses.
    void ShrinkToFit();

    size_t GetCount() const { return m_cEntries; }
    // The entries' characters with a terminator behind each.
    size_t GetTextChars() const { return m_cchUsed; }
    // The first entry; null when the list is empty.
    const wchar_t* First() const { return m_cEntries != 0 ? m_pszBlock : NULL; }
    // The entry behind pszEntry (one of this list's); null behind the last.
    const wchar_t* Next(const wchar_t* pszEntry) const;

private:
    BOOL Grow(size_t cchMore);
    BOOL Resize(size_t cchCapacity);

    wchar_t* m_pszBlock;
    size_t m_cchUsed;
    size_t m_cchCapacity;
    size_t m_cEntries;
};
