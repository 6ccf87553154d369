// Writing a secure store, as the DRM agent does for its policy store. The library itself
// only reads stores; the agent stand-in, zedctl and the tests write theirs through here.
#pragma once

#include <windows.h>

enum {
    SSW_MARK = 0x1,     // carry the key-check mark (needs a key)
    SSW_ENCRYPT = 0x2,  // encrypt the block, completed with zero bytes to whole cipher blocks (needs a key)
};

// Bytes of a store whose one block holds cbContent bytes; 0 when that does not fit the format.
DWORD GetSecureStoreSize(DWORD cbContent, DWORD dwFlags);

// Composes a whole store into pbOut, which holds cbOut bytes (at least GetSecureStoreSize):
// the header with pszHeaderText (ANSI code page, at most 39 bytes), the digest and, with
// SSW_MARK, the mark; then one block at offset 72. 1 on success.
BOOL ComposeSecureStore(const wchar_t* pszHeaderText, const char* pszKey, DWORD dwFlags, const void* pvContent,
                        DWORD cbContent, BYTE* pbOut, DWORD cbOut);

// Composes a store and writes it to pszPath, replacing the file. 1 on success.
BOOL WriteSecureStore(const wchar_t* pszPath, const wchar_t* pszHeaderText, const char* pszKey, DWORD dwFlags,
                      const void* pvContent, DWORD cbContent);
