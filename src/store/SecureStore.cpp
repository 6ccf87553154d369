#include "store/SecureStore.h"

#include "common/Handles.h"
#include "common/Log.h"
#include "common/SafeStr.h"

#include "SharedValues.h"

#include <new>
#include <memory>
#include <string.h>

#include <utility>

static_assert(sizeof(ZED_STORE_CHECK_VALUE) == ZED_STORE_CHECK_VALUE_BYTES + 1, "the key-check value is 8 bytes");
static_assert(ZED_STORE_CHECK_VALUE_BYTES == BLOWFISH_BLOCK_SIZE, "the mark is one cipher block");

namespace {

// Reads for the digest go in whole MD5 blocks; a large chunk keeps the number of system
// calls low for big stores.
const DWORD DIGEST_CHUNK_BYTES = 128 * MD5_BLOCK_SIZE;

const DWORD BLOCK_LENGTH_TOP_BIT = 0x80000000;

wchar_t FoldAscii(wchar_t ch)
{
    return (ch >= L'a' && ch <= L'z') ? static_cast<wchar_t>(ch - L'a' + L'A') : ch;
}

// Comparison that ignores the case of ASCII letters only, whatever the locale.
BOOL EqualIgnoringAsciiCase(const wchar_t* pszA, const wchar_t* pszB)
{
    for (;; ++pszA, ++pszB) {
        if (FoldAscii(*pszA) != FoldAscii(*pszB)) return FALSE;
        if (*pszA == L'\0') return TRUE;
    }
}

DWORD RoundUpToCipherBlocks(DWORD cb)
{
    return (cb + BLOWFISH_BLOCK_SIZE - 1) & ~static_cast<DWORD>(BLOWFISH_BLOCK_SIZE - 1);
}

// Reads of a store file go in pieces of this size.
const DWORD FILE_CHUNK_BYTES = 64 * 1024;

}  // namespace

void CStoreImage::Clear()
{
    m_pbBytes.reset();
    m_cb = 0;
    m_dwError = ERROR_FILE_NOT_FOUND;
    m_bRead = FALSE;
}

BOOL CStoreImage::Read(const wchar_t* pszPath)
{
    Clear();
    if (pszPath == NULL || pszPath[0] == L'\0') return FALSE;
    // On Windows this open meets the file's access list and its sharing: a user who may not
    // read the policy folder, or a process that holds the file without read sharing, makes
    // it fail, and the error tells which.
    CHandle hFile(CreateFileW(pszPath, GENERIC_READ, SECURE_STORE_FILE_SHARING, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds()) {
        m_dwError = GetLastError();
        return FALSE;
    }
    LARGE_INTEGER liSize;
    if (!GetFileSizeEx(hFile.Get(), &liSize)) {
        m_dwError = GetLastError();
        return FALSE;
    }
    if (liSize.QuadPart > static_cast<LONGLONG>(SECURE_STORE_MAX_FILE_BYTES)) {
        m_dwError = ERROR_FILE_TOO_LARGE;
        return FALSE;
    }
    DWORD cbFile = static_cast<DWORD>(liSize.QuadPart);
    std::unique_ptr<BYTE[]> pbBytes(new (std::nothrow) BYTE[cbFile != 0 ? cbFile : 1]);
    if (!pbBytes) {
        m_dwError = ERROR_NOT_ENOUGH_MEMORY;
        return FALSE;
    }
    // Nobody can write the file while this handle is open, so the size stays; a read that
    // ends early still leaves only bytes of this one file.
    DWORD cbHave = 0;
    while (cbHave < cbFile) {
        DWORD cbWant = cbFile - cbHave < FILE_CHUNK_BYTES ? cbFile - cbHave : FILE_CHUNK_BYTES;
        DWORD cbGot = 0;
        if (!ReadFile(hFile.Get(), pbBytes.get() + cbHave, cbWant, &cbGot, NULL)) {
            m_dwError = GetLastError();
            return FALSE;
        }
        if (cbGot == 0) break;
        cbHave += cbGot;
    }
    m_pbBytes = std::move(pbBytes);
    m_cb = cbHave;
    m_dwError = ERROR_SUCCESS;
    m_bRead = TRUE;
    return TRUE;
}

BOOL CStoreImage::SameBytes(const CStoreImage& clsOther) const
{
    return m_bRead && clsOther.m_bRead && m_cb == clsOther.m_cb &&
           (m_cb == 0 || memcmp(m_pbBytes.get(), clsOther.m_pbBytes.get(), m_cb) == 0);
}

CSecureStore::CSecureStore() : m_bKeySet(FALSE), m_bKeepFile(FALSE)
{
    ZeroMemory(&m_stHeader, sizeof(m_stHeader));
    ZeroMemory(&m_stBlowfish, sizeof(m_stBlowfish));
    ZeroMemory(m_szHeaderText, sizeof(m_szHeaderText));
    ZeroMemory(m_szPath, sizeof(m_szPath));
    Md5Init(&m_stMd5);
}

void CSecureStore::SetHeaderText(const wchar_t* pszText)
{
    CopyStringCut(m_szHeaderText, SECURE_STORE_HEADER_TEXT_CCH, pszText);
}

void CSecureStore::SetStorePath(const wchar_t* pszPath)
{
    // A cut path could name another file, which ReadBlock might then delete.
    if (pszPath != NULL && BoundedLength(pszPath, MAX_PATH) == MAX_PATH) pszPath = NULL;
    CopyStringCut(m_szPath, MAX_PATH, pszPath);
}

void CSecureStore::SetKey(const char* pszKey)
{
    if (pszKey == NULL || pszKey[0] == '\0') {
        m_bKeySet = FALSE;
        return;
    }
    BlowfishSetKey(&m_stBlowfish, pszKey, static_cast<int32_t>(strlen(pszKey)));
    m_bKeySet = TRUE;
}

BOOL CSecureStore::ReadImage()
{
    return m_clsImage.Read(m_szPath);  // an empty path (one too long to keep) reads nothing
}

BOOL CSecureStore::ReadHeader()
{
    if (!m_clsImage.IsRead() || m_clsImage.Size() < sizeof(m_stHeader)) return FALSE;
    memcpy(&m_stHeader, m_clsImage.Data(), sizeof(m_stHeader));
    return TRUE;
}

void CSecureStore::AnsiToWide(const char* pszText, wchar_t* pszOut)
{
    if (pszText == NULL || pszOut == NULL || pszText[0] == '\0') return;
    int cchWide = MultiByteToWideChar(CP_ACP, 0, pszText, -1, NULL, 0);
    if (cchWide <= 0) return;
    CHeapBlock<wchar_t> blkWide(static_cast<SIZE_T>(cchWide));
    if (blkWide.Get() == NULL) return;
    if (MultiByteToWideChar(CP_ACP, 0, pszText, -1, blkWide.Get(), cchWide) > 0)
        CopyStringCut(pszOut, SECURE_STORE_WIDE_TEXT_CCH, blkWide.Get());
}

BOOL CSecureStore::HeaderTextMatches() const
{
    // The file's 40 bytes need not hold a NUL: convert a terminated copy.
    char szText[SECURE_STORE_HEADER_TEXT_BYTES + 1];
    memcpy(szText, m_stHeader.szHeaderText, SECURE_STORE_HEADER_TEXT_BYTES);
    szText[SECURE_STORE_HEADER_TEXT_BYTES] = '\0';
    wchar_t szWide[SECURE_STORE_WIDE_TEXT_CCH] = {};
    AnsiToWide(szText, szWide);
    return EqualIgnoringAsciiCase(szWide, m_szHeaderText);
}

void CSecureStore::ComputeDigest(HANDLE hFile, BYTE* pbDigest)
{
    ZeroMemory(&m_stMd5, sizeof(m_stMd5));
    Md5Init(&m_stMd5);
    LARGE_INTEGER liStart;
    liStart.QuadPart = SECURE_STORE_HEADER_BYTES;
    SetFilePointerEx(hFile, liStart, NULL, FILE_BEGIN);
    BYTE baChunk[DIGEST_CHUNK_BYTES];
    DWORD cbRead = 0;
    while (ReadFile(hFile, baChunk, sizeof(baChunk), &cbRead, NULL) && cbRead > 0) Md5Update(&m_stMd5, baChunk, cbRead);
    Md5Final(pbDigest, &m_stMd5);
}

BOOL CSecureStore::DigestMatches()
{
    ZeroMemory(&m_stMd5, sizeof(m_stMd5));
    Md5Init(&m_stMd5);
    Md5Update(&m_stMd5, m_clsImage.Data() + SECURE_STORE_HEADER_BYTES, m_clsImage.Size() - SECURE_STORE_HEADER_BYTES);
    BYTE baDigest[MD5_DIGEST_SIZE];
    Md5Final(baDigest, &m_stMd5);
    return memcmp(baDigest, m_stHeader.byaDigest, MD5_DIGEST_SIZE) == 0;
}

SecureStoreMark CSecureStore::GetMarkState() const
{
    if (m_stHeader.dwaEncMark[0] == 0 && m_stHeader.dwaEncMark[1] == 0) return SSMARK_ABSENT;
    if (!m_bKeySet) return SSMARK_NO_KEY;
    // Decrypted into a copy: the header stays as read.
    BYTE baMark[BLOWFISH_BLOCK_SIZE];
    BlowfishDecryptBuffer(&m_stBlowfish, reinterpret_cast<const uint8_t*>(m_stHeader.dwaEncMark), baMark,
                          BLOWFISH_BLOCK_SIZE);
    return memcmp(baMark, ZED_STORE_CHECK_VALUE, ZED_STORE_CHECK_VALUE_BYTES) == 0 ? SSMARK_RIGHT : SSMARK_WRONG;
}

BOOL CSecureStore::IsMarkAccepted(SecureStoreMark eMark) const
{
    return eMark == SSMARK_RIGHT || (eMark == SSMARK_ABSENT && !m_bKeySet);
}

BOOL CSecureStore::Validate()
{
    // One open and one read: what is checked here is what ReadBlock delivers.
    if (!ReadImage() || !ReadHeader()) return FALSE;
    if (!HeaderTextMatches()) return FALSE;
    if (!DigestMatches()) return FALSE;

    SecureStoreMark eMark = GetMarkState();
    BOOL bResult = IsMarkAccepted(eMark);
    if (eMark == SSMARK_ABSENT) {
        WriteLog(LOG_ALERT, L"SECURESTORE NOT SET dwaEncMark!!!!!!!!!!!!!(RESULT : %d)", bResult);
    } else if (eMark == SSMARK_NO_KEY) {
        WriteLog(LOG_ALERT, L"SECURESTORE NOT SET ENCRYPT KEY SET!!!!!!!!!!!!!");
    }
    return bResult;
}

BOOL CSecureStore::Inspect(SecureStoreInspection* pstResult)
{
    if (pstResult == NULL) return FALSE;
    ZeroMemory(pstResult, sizeof(*pstResult));
    if (!ReadImage() || !ReadHeader()) return FALSE;
    pstResult->bHeaderText = HeaderTextMatches();
    pstResult->bDigest = DigestMatches();
    pstResult->eMark = GetMarkState();
    pstResult->bValid = pstResult->bHeaderText && pstResult->bDigest && IsMarkAccepted(pstResult->eMark);
    return TRUE;
}

void CSecureStore::DeleteStoreFile() const
{
    // A broken store is removed so that the agent writes it anew; read-only must not stop that.
    if (m_bKeepFile) return;
    SetFileAttributesW(m_szPath, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(m_szPath);
}

// Only what was read can be delivered, so only those cipher blocks are decrypted; the tail
// of a partly read block is zeroed first so that its bytes do not depend on old memory.
void CSecureStore::DecryptRead(BYTE* pbBlock, DWORD cbGot)
{
    DWORD cbDecrypt = RoundUpToCipherBlocks(cbGot);
    ZeroMemory(pbBlock + cbGot, cbDecrypt - cbGot);
    BlowfishDecryptBuffer(&m_stBlowfish, pbBlock, pbBlock, cbDecrypt);
}

BOOL CSecureStore::ReadEncryptedBlock(const BYTE* pbContent, DWORD cbLeft, DWORD dwLength, BYTE* pbBuffer, DWORD cbCap,
                                      int* pnSize)
{
    // A length that claims more than the file holds behind it delivers what is there.
    DWORD cbGot = cbLeft < dwLength ? cbLeft : dwLength;
    if (cbCap >= dwLength) {
        // The whole block fits: it is decrypted where it is delivered (the length is whole
        // cipher blocks, so the buffer has room for the last one). The few bytes of a partly
        // present last cipher block that lie behind the delivered ones are put back as the
        // caller had them.
        if (cbGot > 0) memcpy(pbBuffer, pbContent, cbGot);
        BYTE baKept[BLOWFISH_BLOCK_SIZE];
        DWORD cbKept = RoundUpToCipherBlocks(cbGot) - cbGot;
        memcpy(baKept, pbBuffer + cbGot, cbKept);
        DecryptRead(pbBuffer, cbGot);
        memcpy(pbBuffer + cbGot, baKept, cbKept);
        *pnSize = static_cast<int>(cbGot);
        return TRUE;
    }

    // The length field alone does not size the buffer: the block is decrypted in a buffer of
    // whole cipher blocks as large as the bytes the file holds behind it, then cut to the
    // caller's buffer.
    std::unique_ptr<BYTE[]> pbBlock(new (std::nothrow) BYTE[RoundUpToCipherBlocks(cbGot)]);
    if (!pbBlock) {
        WriteLog(LOG_ERROR, L"CSecureStore::ReadBlock() -> Fail to new BYTE [%d]!", static_cast<int>(dwLength));
        return FALSE;
    }
    if (cbGot > 0) memcpy(pbBlock.get(), pbContent, cbGot);
    DecryptRead(pbBlock.get(), cbGot);
    DWORD cbDeliver = cbGot < cbCap ? cbGot : cbCap;
    if (cbDeliver > 0) memcpy(pbBuffer, pbBlock.get(), cbDeliver);
    *pnSize = static_cast<int>(cbDeliver);
    return TRUE;
}

BOOL CSecureStore::ReadBlock(BYTE* pbBuffer, int* pnSize)
{
    if (pnSize == NULL) return FALSE;
    DWORD cbCap = (*pnSize > 0 && pbBuffer != NULL) ? static_cast<DWORD>(*pnSize) : 0;
    *pnSize = 0;

    // The bytes that Validate checked; read here only when there are none.
    if (!m_clsImage.IsRead() && !ReadImage()) {
        DeleteStoreFile();
        return FALSE;
    }

    // The offset was a signed 32-bit seek: one of 2^31 or more cannot be reached.
    DWORD dwOffset = m_stHeader.dwFirstBlockOffset;
    if (dwOffset & BLOCK_LENGTH_TOP_BIT) {
        DeleteStoreFile();
        return FALSE;
    }
    DWORD cbFile = m_clsImage.Size();
    if (dwOffset > cbFile || cbFile - dwOffset < SECURE_STORE_LENGTH_BYTES) return FALSE;  // the length is cut short
    DWORD dwLength = 0;
    memcpy(&dwLength, m_clsImage.Data() + dwOffset, sizeof(dwLength));
    if (dwLength == 0) return FALSE;
    if (dwLength & BLOCK_LENGTH_TOP_BIT) return FALSE;  // no length of this format

    const BYTE* pbContent = m_clsImage.Data() + dwOffset + SECURE_STORE_LENGTH_BYTES;
    DWORD cbLeft = cbFile - dwOffset - SECURE_STORE_LENGTH_BYTES;
    if (m_bKeySet && dwLength % BLOWFISH_BLOCK_SIZE == 0)
        return ReadEncryptedBlock(pbContent, cbLeft, dwLength, pbBuffer, cbCap, pnSize);

    DWORD cbWanted = dwLength < cbCap ? dwLength : cbCap;
    if (cbLeft < cbWanted) return FALSE;  // a plain block that the file cuts short
    if (cbWanted > 0) memcpy(pbBuffer, pbContent, cbWanted);
    *pnSize = static_cast<int>(cbWanted);
    return TRUE;
}
