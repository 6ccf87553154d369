#include "store/SecureStore.h"

#include "common/Handles.h"
#include "common/Log.h"
#include "common/SafeStr.h"

#include "SharedValues.h"

#include <new>
#include <memory>
#include <string.h>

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

// The bytes of the file behind its current position; 0 when that cannot be told.
DWORD BytesLeftInFile(HANDLE hFile)
{
    LARGE_INTEGER liSize, liZero, liHere;
    liZero.QuadPart = 0;
    if (!GetFileSizeEx(hFile, &liSize) || !SetFilePointerEx(hFile, liZero, &liHere, FILE_CURRENT)) return 0;
    LONGLONG cbLeft = liSize.QuadPart - liHere.QuadPart;
    if (cbLeft <= 0) return 0;
    return cbLeft > static_cast<LONGLONG>(MAXDWORD) ? MAXDWORD : static_cast<DWORD>(cbLeft);
}

}  // namespace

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

HANDLE CSecureStore::OpenStoreFile() const
{
    if (m_szPath[0] == L'\0') return INVALID_HANDLE_VALUE;
    // Delete sharing too: an agent that renames a new store over this one is not refused.
    return CreateFileW(m_szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL CSecureStore::ReadHeader(HANDLE hFile)
{
    DWORD cbRead = 0;
    if (!ReadFile(hFile, &m_stHeader, sizeof(m_stHeader), &cbRead, NULL)) return FALSE;
    return cbRead == sizeof(m_stHeader);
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

BOOL CSecureStore::DigestMatches(HANDLE hFile)
{
    BYTE baDigest[MD5_DIGEST_SIZE];
    ComputeDigest(hFile, baDigest);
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
    CHandle hFile(OpenStoreFile());
    if (!hFile.Holds()) return FALSE;
    if (!ReadHeader(hFile.Get())) return FALSE;
    if (!HeaderTextMatches()) return FALSE;
    if (!DigestMatches(hFile.Get())) return FALSE;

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
    CHandle hFile(OpenStoreFile());
    if (!hFile.Holds() || !ReadHeader(hFile.Get())) return FALSE;
    pstResult->bHeaderText = HeaderTextMatches();
    pstResult->bDigest = DigestMatches(hFile.Get());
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

BOOL CSecureStore::ReadEncryptedBlock(HANDLE hFile, DWORD dwLength, BYTE* pbBuffer, DWORD cbCap, int* pnSize)
{
    DWORD cbGot = 0;
    if (cbCap >= dwLength) {
        // The whole block fits: it is read and decrypted where it is delivered. The few
        // bytes of a partly read last cipher block that lie behind the delivered ones are
        // put back as the caller had them.
        if (!ReadFile(hFile, pbBuffer, dwLength, &cbGot, NULL)) cbGot = 0;
        BYTE baKept[BLOWFISH_BLOCK_SIZE];
        DWORD cbKept = RoundUpToCipherBlocks(cbGot) - cbGot;
        memcpy(baKept, pbBuffer + cbGot, cbKept);
        DecryptRead(pbBuffer, cbGot);
        memcpy(pbBuffer + cbGot, baKept, cbKept);
        *pnSize = static_cast<int>(cbGot);
        return TRUE;
    }

    // The length field alone does not size the buffer: a read delivers no more than the
    // file holds behind it, so a length that claims more (or an offset pointing into the
    // header) must not make the library allocate it. The read asks for no more than the
    // length, in a buffer of whole cipher blocks, as decrypted.
    DWORD cbLeft = BytesLeftInFile(hFile);
    DWORD cbRead = cbLeft < dwLength ? cbLeft : dwLength;
    std::unique_ptr<BYTE[]> pbBlock(new (std::nothrow) BYTE[RoundUpToCipherBlocks(cbRead)]);
    if (!pbBlock) {
        WriteLog(LOG_ERROR, L"CSecureStore::ReadBlock() -> Fail to new BYTE [%d]!", static_cast<int>(dwLength));
        return FALSE;
    }
    if (!ReadFile(hFile, pbBlock.get(), cbRead, &cbGot, NULL)) cbGot = 0;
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

    CHandle hFile(OpenStoreFile());
    if (!hFile.Holds()) {
        DeleteStoreFile();
        return FALSE;
    }

    // The offset is a signed 32-bit seek: one of 2^31 or more cannot be reached.
    LARGE_INTEGER liOffset, liReached;
    liOffset.QuadPart = static_cast<LONG>(m_stHeader.dwFirstBlockOffset);
    if (!SetFilePointerEx(hFile.Get(), liOffset, &liReached, FILE_BEGIN) ||
        liReached.QuadPart != static_cast<LONGLONG>(m_stHeader.dwFirstBlockOffset)) {
        hFile.Close();
        DeleteStoreFile();
        return FALSE;
    }

    DWORD dwLength = 0, cbRead = 0;
    if (!ReadFile(hFile.Get(), &dwLength, sizeof(dwLength), &cbRead, NULL)) {
        hFile.Close();
        DeleteStoreFile();
        return FALSE;
    }
    if (cbRead < sizeof(dwLength) || dwLength == 0) return FALSE;
    if (dwLength & BLOCK_LENGTH_TOP_BIT) return FALSE;  // no length of this format

    if (m_bKeySet && dwLength % BLOWFISH_BLOCK_SIZE == 0)
        return ReadEncryptedBlock(hFile.Get(), dwLength, pbBuffer, cbCap, pnSize);

    DWORD cbWanted = dwLength < cbCap ? dwLength : cbCap;
    DWORD cbGot = 0;
    if (cbWanted > 0 && !ReadFile(hFile.Get(), pbBuffer, cbWanted, &cbGot, NULL)) cbGot = 0;
    if (cbGot != cbWanted) return FALSE;
    *pnSize = static_cast<int>(cbGot);
    return TRUE;
}
