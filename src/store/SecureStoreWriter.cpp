#include "store/SecureStoreWriter.h"

#include "common/Handles.h"
#include "store/Blowfish.h"
#include "store/Md5.h"
#include "store/SecureStore.h"

#include "SharedValues.h"

#include <string.h>

namespace {

const DWORD FIRST_BLOCK_OFFSET = SECURE_STORE_HEADER_BYTES;
const DWORD MAX_BLOCK_LENGTH = 0x7FFFFFF8;  // below 2^31, whole cipher blocks

BOOL HasKey(const char* pszKey)
{
    return pszKey != NULL && pszKey[0] != '\0';
}

DWORD BlockLength(DWORD cbContent, DWORD dwFlags)
{
    if (!(dwFlags & SSW_ENCRYPT)) return cbContent;
    return (cbContent + BLOWFISH_BLOCK_SIZE - 1) & ~static_cast<DWORD>(BLOWFISH_BLOCK_SIZE - 1);
}

}  // namespace

DWORD GetSecureStoreSize(DWORD cbContent, DWORD dwFlags)
{
    if (cbContent > MAX_BLOCK_LENGTH) return 0;
    return FIRST_BLOCK_OFFSET + SECURE_STORE_LENGTH_BYTES + BlockLength(cbContent, dwFlags);
}

BOOL ComposeSecureStore(const wchar_t* pszHeaderText, const char* pszKey, DWORD dwFlags, const void* pvContent,
                        DWORD cbContent, BYTE* pbOut, DWORD cbOut)
{
    DWORD cbStore = GetSecureStoreSize(cbContent, dwFlags);
    if (cbStore == 0 || pbOut == NULL || cbOut < cbStore) return FALSE;
    if (cbContent > 0 && pvContent == NULL) return FALSE;
    if ((dwFlags & (SSW_MARK | SSW_ENCRYPT)) && !HasKey(pszKey)) return FALSE;

    ZeroMemory(pbOut, cbStore);
    SecureStoreHeader stHeader;
    ZeroMemory(&stHeader, sizeof(stHeader));
    if (pszHeaderText != NULL && pszHeaderText[0] != L'\0') {
        // The text and its terminator must fit the 40 bytes.
        int cb = WideCharToMultiByte(CP_ACP, 0, pszHeaderText, -1, stHeader.szHeaderText,
                                     SECURE_STORE_HEADER_TEXT_BYTES, NULL, NULL);
        if (cb <= 0) return FALSE;
    }
    stHeader.dwFirstBlockOffset = FIRST_BLOCK_OFFSET;

    BlowfishContext* pCtx = NULL;
    CHeapBlock<BlowfishContext> blkCtx(1);
    if (HasKey(pszKey)) {
        pCtx = blkCtx.Get();
        if (pCtx == NULL) return FALSE;
        BlowfishSetKey(pCtx, pszKey, static_cast<int32_t>(strlen(pszKey)));
    }
    if (dwFlags & SSW_MARK) {
        BlowfishEncryptBuffer(pCtx, reinterpret_cast<const uint8_t*>(ZED_STORE_CHECK_VALUE),
                              reinterpret_cast<uint8_t*>(stHeader.dwaEncMark), ZED_STORE_CHECK_VALUE_BYTES);
    }

    DWORD dwLength = BlockLength(cbContent, dwFlags);
    BYTE* pbBlock = pbOut + FIRST_BLOCK_OFFSET;
    memcpy(pbBlock, &dwLength, sizeof(dwLength));
    if (cbContent > 0) {
        BYTE* pbContent = pbBlock + SECURE_STORE_LENGTH_BYTES;
        if (dwFlags & SSW_ENCRYPT) {
            BlowfishEncryptBuffer(pCtx, static_cast<const uint8_t*>(pvContent), pbContent, cbContent);
        } else {
            memcpy(pbContent, pvContent, cbContent);
        }
    }

    Md5Context stMd5;
    Md5Init(&stMd5);
    Md5Update(&stMd5, pbOut + SECURE_STORE_HEADER_BYTES, cbStore - SECURE_STORE_HEADER_BYTES);
    Md5Final(stHeader.byaDigest, &stMd5);
    memcpy(pbOut, &stHeader, sizeof(stHeader));
    return TRUE;
}

BOOL WriteSecureStore(const wchar_t* pszPath, const wchar_t* pszHeaderText, const char* pszKey, DWORD dwFlags,
                      const void* pvContent, DWORD cbContent)
{
    DWORD cbStore = GetSecureStoreSize(cbContent, dwFlags);
    if (pszPath == NULL || cbStore == 0) return FALSE;
    CHeapBlock<BYTE> blkStore(cbStore);
    if (blkStore.Get() == NULL) return FALSE;
    if (!ComposeSecureStore(pszHeaderText, pszKey, dwFlags, pvContent, cbContent, blkStore.Get(), cbStore))
        return FALSE;

    CHandle hFile(CreateFileW(pszPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds()) return FALSE;
    DWORD cbWritten = 0;
    if (!WriteFile(hFile.Get(), blkStore.Get(), cbStore, &cbWritten, NULL) || cbWritten != cbStore) return FALSE;
    return TRUE;
}
