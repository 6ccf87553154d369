// The secure store: a small file that the DRM agent writes and this library reads. A fixed
// 72-byte header (kind of file, MD5 digest of everything behind it, offset of the first
// block, optional key-check mark) is followed by length-prefixed blocks, Blowfish-encrypted
// when the reader has a key and the block length is a multiple of 8.
#pragma once

#include <windows.h>

#include <stddef.h>

#include <memory>

#include "store/Blowfish.h"
#include "store/Md5.h"

enum {
    SECURE_STORE_HEADER_BYTES = 72,
    SECURE_STORE_HEADER_TEXT_BYTES = 40,
    SECURE_STORE_HEADER_TEXT_CCH = 40,  // expected header text, terminator included
    SECURE_STORE_WIDE_TEXT_CCH = 1024,  // AnsiToWide's output
    SECURE_STORE_LENGTH_BYTES = 4,      // the length in front of each block
};

// The header as it lies in the file, little-endian. A fixed 32-bit layout: every field
// is 32 bits wide whatever the pointer size of the build.
struct SecureStoreHeader {
    char szHeaderText[SECURE_STORE_HEADER_TEXT_BYTES];  // ANSI, up to the first NUL
    BYTE byaDigest[MD5_DIGEST_SIZE];                    // MD5 of every byte from offset 72 on
    DWORD dwFirstBlockOffset;                           // from the start of the file
    DWORD dwReserved;
    DWORD dwaEncMark[2];  // both zero: no mark; else the key-check value encrypted with the key
};
// Pinned field by field, so that 32-bit and 64-bit builds read and write the same bytes.
static_assert(sizeof(SecureStoreHeader) == SECURE_STORE_HEADER_BYTES, "the store header is 72 bytes");
static_assert(offsetof(SecureStoreHeader, szHeaderText) == 0 && offsetof(SecureStoreHeader, byaDigest) == 40 &&
                  offsetof(SecureStoreHeader, dwFirstBlockOffset) == 56 &&
                  offsetof(SecureStoreHeader, dwReserved) == 60 && offsetof(SecureStoreHeader, dwaEncMark) == 64 &&
                  sizeof(DWORD) == SECURE_STORE_LENGTH_BYTES,
              "the store header's fields lie where the agent writes them");

// How a store file is opened: others may read it and rename a new store over it meanwhile,
// but nobody can write it while it is read, and nobody who has it open for writing lets it
// be read (the open then fails with a sharing violation).
const DWORD SECURE_STORE_FILE_SHARING = FILE_SHARE_READ | FILE_SHARE_DELETE;
// The largest store file that is read: GetFileSize gives INVALID_FILE_SIZE from here on.
const DWORD SECURE_STORE_MAX_FILE_BYTES = INVALID_FILE_SIZE - 1;

// The whole of a store file as one open read it. Every check and every block read works on
// these bytes, so a file that another process cuts, rewrites or replaces after that open
// changes nothing of what was checked and delivered.
class CStoreImage {
public:
    CStoreImage() : m_cb(0), m_dwError(ERROR_FILE_NOT_FOUND), m_bRead(FALSE) {}
    CStoreImage(const CStoreImage&) = delete;
    CStoreImage& operator=(const CStoreImage&) = delete;

    // Opens the file once with SECURE_STORE_FILE_SHARING and reads all of it. FALSE, with
    // the bytes dropped, when it cannot be opened or read, is larger than
    // SECURE_STORE_MAX_FILE_BYTES, or no memory can be had; GetError() then tells why.
    BOOL Read(const wchar_t* pszPath);
    void Clear();

    BOOL IsRead() const { return m_bRead; }
    const BYTE* Data() const { return m_pbBytes.get(); }
    DWORD Size() const { return m_cb; }
    // The system's error of the failed open or read; ERROR_SUCCESS after a read.
    DWORD GetError() const { return m_dwError; }
    // Both were read and hold the same bytes.
    BOOL SameBytes(const CStoreImage& clsOther) const;

private:
    std::unique_ptr<BYTE[]> m_pbBytes;
    DWORD m_cb;
    DWORD m_dwError;
    BOOL m_bRead;
};

// What the key-check mark says about the reader's key.
enum SecureStoreMark {
    SSMARK_RIGHT = 0,  // the mark decrypts to the key-check value
    SSMARK_WRONG,      // it decrypts to something else: another key
    SSMARK_ABSENT,     // no mark: only a reader without a key accepts the store
    SSMARK_NO_KEY,     // a mark, but the reader has no key
};

// Each check of Validate on its own, for tools that show a store; writes no log record.
struct SecureStoreInspection {
    BOOL bHeaderText;
    BOOL bDigest;
    SecureStoreMark eMark;
    BOOL bValid;  // what Validate answers
};

class CSecureStore {
public:
    CSecureStore();
    virtual ~CSecureStore() {}

    // At most 39 characters are kept.
    void SetHeaderText(const wchar_t* pszText);
    // A path of 260 characters or more is not cut to another file's name: it leaves the
    // store without a path, so every operation fails and nothing is deleted.
    void SetStorePath(const wchar_t* pszPath);
    // The key's bytes up to its terminator; null or empty: no key.
    void SetKey(const char* pszKey);
    // Keep the file whatever ReadBlock finds: another program's file, which this reader
    // must not delete.
    void SetKeepFile(BOOL bKeep) { m_bKeepFile = bKeep; }

    // Reads the file whole through one open (CStoreImage) and keeps its bytes; 1 when they
    // are a store with the expected header text, an intact digest and a mark that fits the
    // key (or no mark and no key). Never changes the file.
    BOOL Validate();

    // Delivers the first block (decrypted) into pbBuffer, at most *pnSize bytes; *pnSize
    // receives the count delivered. Works on the bytes and the header that Validate read,
    // never on the file as it is by then; only without them does it read the file itself.
    // Deletes the file when it cannot be read, or the first block's offset has its top bit
    // set (it cannot be reached), unless SetKeepFile asked to keep it.
    BOOL ReadBlock(BYTE* pbBuffer, int* pnSize);

    // The bytes that the last Validate or ReadBlock read.
    const CStoreImage& GetImage() const { return m_clsImage; }

    // MD5 of every byte from offset 72 to the end of the open file.
    void ComputeDigest(HANDLE hFile, BYTE* pbDigest);

    // Converts NUL-terminated ANSI text into SECURE_STORE_WIDE_TEXT_CCH characters; null
    // pointers or an empty text leave the output as it is.
    static void AnsiToWide(const char* pszText, wchar_t* pszOut);

    // Reads the header and makes every check of Validate; 0 when the file cannot be
    // opened or is shorter than a header.
    BOOL Inspect(SecureStoreInspection* pstResult);
    const SecureStoreHeader& GetHeader() const { return m_stHeader; }

private:
    BOOL ReadImage();
    BOOL ReadHeader();
    BOOL HeaderTextMatches() const;
    BOOL DigestMatches();
    SecureStoreMark GetMarkState() const;
    BOOL IsMarkAccepted(SecureStoreMark eMark) const;
    void DeleteStoreFile() const;
    void DecryptRead(BYTE* pbBlock, DWORD cbGot);
    BOOL ReadEncryptedBlock(const BYTE* pbContent, DWORD cbLeft, DWORD dwLength, BYTE* pbBuffer, DWORD cbCap,
                            int* pnSize);

    SecureStoreHeader m_stHeader;
    Md5Context m_stMd5;
    BlowfishContext m_stBlowfish;
    wchar_t m_szHeaderText[SECURE_STORE_HEADER_TEXT_CCH];
    wchar_t m_szPath[MAX_PATH];
    BOOL m_bKeySet;  // a non-empty key was set; m_stBlowfish holds its schedule
    BOOL m_bKeepFile;
    CStoreImage m_clsImage;  // the file's bytes as the last read gave them
};
