// A growable wide string in one heap block that carries its capacity in front of the
// characters: [capacity N, 32 bits][N characters][4 zero bytes]. It grows to exactly the
// size an append needs and never shrinks.
#pragma once

#include <windows.h>

class WideStrBuf {
public:
    explicit WideStrBuf(DWORD cchCapacity);  // capacity in characters, the terminator's slot included
    ~WideStrBuf();
    WideStrBuf(const WideStrBuf&) = delete;
    WideStrBuf& operator=(const WideStrBuf&) = delete;

    // Empties the text and keeps the block.
    void Clear();
    // Appends a text (null appends nothing). When the block cannot grow, the text is cut to
    // what the old block holds.
    WideStrBuf& Append(const wchar_t* pszText);

    // Never null: without storage (its allocation failed) an empty text.
    const wchar_t* GetChars() const;
    // The capacity stored in front of the characters; 0 without storage.
    DWORD GetCapacity() const;

private:
    // A zero-filled block of capacity cch; the pointer to its first character, null on failure.
    static wchar_t* AllocChars(DWORD cch);
    static void FreeChars(wchar_t* pszChars);

    wchar_t* m_pszChars;  // the first character of the block; null without storage
};
