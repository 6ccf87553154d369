// Writing an ADE policy store as the agent does, for the agent stand-in, zedctl and tests.
// The library itself never writes one.
#pragma once

#include <windows.h>

// Writes pszPolicyText (UTF-16LE, with its terminator, so an empty policy is still a
// block) into a store with the policy store's header text. With a key the block is
// encrypted and, unless bMark is 0, the store carries the key-check mark; with no key
// (null or empty) it is plain and unmarked. Replaces the file; 1 on success.
BOOL WritePolicyStore(const wchar_t* pszPath, const wchar_t* pszPolicyText, const char* pszKey, BOOL bMark);
