// Secure store images for tests: composed by the library's own writer, then edited byte by
// byte where a test needs a store that no writer would make.
#pragma once

#include <windows.h>

#include "policy/PolicyFuncs.h"
#include "store/SecureStore.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zedtest {

// Offsets of the header fields in a store image.
const size_t SS_OFS_DIGEST = offsetof(SecureStoreHeader, byaDigest);
const size_t SS_OFS_FIRST_BLOCK = offsetof(SecureStoreHeader, dwFirstBlockOffset);
const size_t SS_OFS_RESERVED = offsetof(SecureStoreHeader, dwReserved);
const size_t SS_OFS_MARK = offsetof(SecureStoreHeader, dwaEncMark);
const size_t SS_OFS_BLOCK = SECURE_STORE_HEADER_BYTES;  // the length of the writer's one block
const size_t SS_OFS_CONTENT = SS_OFS_BLOCK + SECURE_STORE_LENGTH_BYTES;

// The header text of the ADE policy store.
std::wstring AdeHeaderText();

// The UTF-16LE bytes of a text, without a terminator.
std::string Utf16Bytes(const std::wstring& text);

// A store holding content in one block; empty when the writer refuses.
std::string StoreImage(const std::string& content, const char* pszKey, DWORD dwFlags,
                       const std::wstring& headerText = AdeHeaderText());

DWORD GetField(const std::string& image, size_t ofs);
void SetField(std::string* pImage, size_t ofs, DWORD dwValue);

// Recomputes the digest over the image's bytes from offset 72, so that an edit there gets
// past Validate.
void FixDigest(std::string* pImage);

// A store that anyone can write without the key: a plain block of text whose length is
// not a multiple of 8, carrying the key-check mark copied from a genuine store's image.
std::string PlantedPlainStore(const std::string& genuineImage, const std::wstring& text);
// The image with one byte of its block changed: the same header and length, a wrong digest.
std::string CorruptedBlock(const std::string& image);

// The agent's ADE policy store and the library's daily cache of it, in the DE-RUZ directory.
std::wstring AdeMasterPath();
std::wstring AdeCachePath();
// Writes a policy text as the agent writes its store (the shared key, the mark); false on failure.
bool WriteAdeStore(const std::wstring& path, const std::wstring& text);

// The texts of a policy list, in list order.
std::vector<std::wstring> ListItems(const CPolicyList& clsList);

}  // namespace zedtest
