#include "policy/PolicyLock.h"

#include "agent/AgentContract.h"
#include "common/Handles.h"
#include "common/Log.h"
#include "common/SafeStr.h"
#include "store/Blowfish.h"
#include "store/HexEncode.h"

#include "SharedValues.h"

#include <string.h>

static_assert(sizeof(ZED_LOCK_NAME_KEY_FIRST) == ZED_LOCK_NAME_KEY_PIECE_BYTES + 1 &&
                  sizeof(ZED_LOCK_NAME_KEY_SECOND) == ZED_LOCK_NAME_KEY_PIECE_BYTES + 1,
              "the lock-name key is two 4-byte pieces");

namespace {

// Hexadecimal characters must stay below OBJECT_NAME_CCH, two per ciphertext byte.
const DWORD MAX_CIPHER_BYTES = ((OBJECT_NAME_CCH - 1) / 2) & ~static_cast<DWORD>(BLOWFISH_BLOCK_SIZE - 1);

// Working storage of one derivation, taken from the heap as one block.
struct SDeriveWork {
    BlowfishContext stBlowfish;
    BYTE baKey[OBJECT_NAME_KEY_MAX];
    BYTE baCipher[MAX_CIPHER_BYTES];
    wchar_t szHex[2 * MAX_CIPHER_BYTES + 1];
};

}  // namespace

int DeriveObjectName(const char* pszKey, const wchar_t* pszText, wchar_t* pszOut)
{
    if (pszKey == NULL || pszText == NULL || pszOut == NULL || pszText[0] == L'\0') return 0;
    size_t cbKey = strnlen(pszKey, OBJECT_NAME_KEY_MAX + 1);
    if (cbKey == 0 || cbKey > OBJECT_NAME_KEY_MAX) return 0;

    // A text whose hexadecimal form would not fit is refused before anything is encrypted.
    size_t cchText = BoundedLength(pszText, MAX_CIPHER_BYTES / 2 + 1);
    DWORD cbText = static_cast<DWORD>(cchText * sizeof(wchar_t));
    if (cbText > MAX_CIPHER_BYTES) return 0;

    CHeapBlock<SDeriveWork> blkWork(1);
    SDeriveWork* pWork = blkWork.Get();
    if (pWork == NULL) return 0;
    memcpy(pWork->baKey, pszKey, cbKey);
    BlowfishSetKey(&pWork->stBlowfish, pWork->baKey, static_cast<int32_t>(cbKey));
    DWORD cbCipher =
        BlowfishEncryptBuffer(&pWork->stBlowfish, reinterpret_cast<const uint8_t*>(pszText), pWork->baCipher, cbText);
    HexEncodeW(pWork->szHex, pWork->baCipher, static_cast<int32_t>(cbCipher));
    CopyStringCut(pszOut, OBJECT_NAME_CCH, pWork->szHex);
    return static_cast<int>(2 * cbCipher);
}

BOOL GetPolicyLockName(wchar_t* pszOut)
{
    if (pszOut == NULL) return FALSE;
    // The key is kept as two pieces and joined only here, for the length of one call.
    char szKey[2 * ZED_LOCK_NAME_KEY_PIECE_BYTES + 1];
    memcpy(szKey, ZED_LOCK_NAME_KEY_FIRST, ZED_LOCK_NAME_KEY_PIECE_BYTES);
    memcpy(szKey + ZED_LOCK_NAME_KEY_PIECE_BYTES, ZED_LOCK_NAME_KEY_SECOND, ZED_LOCK_NAME_KEY_PIECE_BYTES);
    szKey[2 * ZED_LOCK_NAME_KEY_PIECE_BYTES] = '\0';

    wchar_t szHex[OBJECT_NAME_CCH] = {};
    if (DeriveObjectName(szKey, POLICY_LOCK_NAME_TEXT, szHex) == 0) return FALSE;

    wchar_t szName[OBJECT_NAME_CCH];
    StringCchPrintfW(szName, OBJECT_NAME_CCH, POLICY_LOCK_NAME_FORMAT, szHex);
    CopyStringCut(pszOut, OBJECT_NAME_CCH, szName);
    return TRUE;
}

HANDLE OpenPolicyLock(DWORD dwWaitMs)
{
    wchar_t szName[OBJECT_NAME_CCH];
    if (!GetPolicyLockName(szName)) return NULL;

    HANDLE hLock = OpenMutexW(SYNCHRONIZE, FALSE, szName);
    if (CHandle::IsHeld(hLock)) {
        // Acquired, abandoned by a dead owner or timed out: the policy is read in any case.
        WaitForSingleObject(hLock, dwWaitMs);
        return hLock;
    }
    DWORD dwError = GetLastError();
    WriteLog(LOG_ERROR, L"OpenMuext FAILED!!!!!!(%s) ===> ERROR CODE : %d", szName, static_cast<int>(dwError));
    return NULL;
}

void ReleasePolicyLock(HANDLE hLock)
{
    if (!CHandle::IsHeld(hLock)) return;
    ReleaseMutex(hLock);  // fails without effect when the wait timed out
    CloseHandle(hLock);
}
