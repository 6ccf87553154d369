/* agent: a minimal document-protection agent, written from docs/agent-protocol.md alone.
 * It serves both libraries at once (ZEDED4ED32.dll and ZEDED4ED64.dll, whatever its own
 * width): it creates the request event, mutex and area with the access lists of the
 * document, serves each claimed slot, writes the automatic-encryption policy store under
 * the policy lock, and watches the file-in-use marker of one file name.
 *
 * The "encryption" is a stand-in for the agent's own: it writes a recognised signature and
 * then every byte of the file inverted. Everything else is what a real agent must do.
 *
 * Build (any width; a service on 64-bit Windows is usually 64-bit):
 *   x86_64-w64-mingw32-gcc -municode -O2 samples/agent.c -o agent.exe -ladvapi32
 *   cl /nologo /W4 /DUNICODE /D_UNICODE samples\agent.c advapi32.lib
 * A deployment's shared values replace the defaults: -DAGENT_STORE_KEY="..." and so on.
 *
 * Usage: agent [--policy TEXT] [--watch NAME] [--stop-file PATH]
 *   --policy TEXT     write TEXT (for example ".DOC;.PDF;") as the policy store first
 *   --watch NAME      for every request, tell whether the requesting host holds the marker
 *                     of a file named NAME (FIE@<pid>_NAME)
 *   --stop-file PATH  end when PATH exists (looked at once a second)
 * It prints one line for each thing it does and runs as LocalSystem in a real deployment.
 */
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The three values shared with the library: the defaults of a release package. */
#ifndef AGENT_STORE_KEY
#define AGENT_STORE_KEY "mubqatsyhnegoxi"
#endif
#ifndef AGENT_LOCK_NAME_KEY
#define AGENT_LOCK_NAME_KEY "dRzLk209"
#endif
#ifndef AGENT_STORE_CHECK_VALUE
#define AGENT_STORE_CHECK_VALUE "ZDRCHECK"
#endif

/* --- The request area: 50 slots as parallel arrays (offset, stride, elements). */
#define AREA_BYTES 500000
#define SLOT_COUNT 50
#define STATE_OFFSET 0
#define TARGET_OFFSET 1600
#define TARGET_CCH 520
#define REPLY_OFFSET 105600
#define REPLY_CCH 260
#define HOST_OFFSET 365600
#define HOST_CCH 260
#define STATE_FREE 0
#define STATE_CLAIMED 1
#define STATE_TAKEN 2 /* the agent's own: the library never writes it */

/* Users get only the rights the library asks for; SYSTEM and Administrators full access. */
static const wchar_t g_szEventSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100002;;;AU)";
static const wchar_t g_szMutexSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100000;;;AU)";
static const wchar_t g_szAreaSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x6;;;AU)";

/* A recognised signature (32 bytes); the output is at least 43 bytes long. */
static const char g_szSignature[] = "<## ZEMRA DRM FILE - VER1.00 ##>";
#define SIGNATURE_BYTES 32
#define ENCRYPTED_MIN_BYTES 43
#define LARGEST_FILE (64u * 1024u * 1024u)

struct Request {
    int nSlot;
    DWORD dwPid;
    wchar_t szTarget[TARGET_CCH];
    wchar_t szReply[REPLY_CCH];
    wchar_t szHost[HOST_CCH];
};

static HANDLE g_hRequestEvent, g_hMutex, g_hArea;
static BYTE* g_pbArea;
static const wchar_t* g_pszWatch;

/* ------------------------------------------------------------------------------------
 * Blowfish: 16 rounds, the standard initial values (the hexadecimal digits of pi,
 * computed here with Machin's formula in fixed point), the standard key schedule, and the
 * library's block order: each half little-endian. */

#define BF_WORDS (18 + 4 * 256)
#define PI_GUARD_LIMBS 3
#define PI_LIMBS (1 + BF_WORDS + PI_GUARD_LIMBS) /* one integer limb, then the fraction */

typedef struct {
    DWORD P[18];
    DWORD S[4][256];
} Blowfish;

static DWORD g_adwPi[BF_WORDS];

static void BigDiv(DWORD* a, DWORD d)
{
    unsigned long long r = 0;
    int i;
    for (i = 0; i < PI_LIMBS; ++i) {
        unsigned long long v = (r << 32) | a[i];
        a[i] = (DWORD)(v / d);
        r = v % d;
    }
}

static void BigAddSub(DWORD* a, const DWORD* b, int bSubtract)
{
    unsigned long long carry = 0;
    int i;
    for (i = PI_LIMBS - 1; i >= 0; --i) {
        unsigned long long v;
        if (bSubtract) {
            v = (unsigned long long)a[i] - b[i] - carry;
            carry = (v >> 63) & 1;
        } else {
            v = (unsigned long long)a[i] + b[i] + carry;
            carry = v >> 32;
        }
        a[i] = (DWORD)v;
    }
}

static void BigMul(DWORD* a, DWORD m)
{
    unsigned long long carry = 0;
    int i;
    for (i = PI_LIMBS - 1; i >= 0; --i) {
        unsigned long long v = (unsigned long long)a[i] * m + carry;
        a[i] = (DWORD)v;
        carry = v >> 32;
    }
}

static int BigIsZero(const DWORD* a)
{
    int i;
    for (i = 0; i < PI_LIMBS; ++i)
        if (a[i] != 0) return 0;
    return 1;
}

/* arctan(1/x) into total, by the alternating series. */
static void ArctanInv(DWORD x, DWORD* total, DWORD* term, DWORD* part)
{
    DWORD n = 1;
    memset(total, 0, PI_LIMBS * sizeof(DWORD));
    total[0] = 1;
    BigDiv(total, x);
    memcpy(term, total, PI_LIMBS * sizeof(DWORD));
    while (!BigIsZero(term)) {
        BigDiv(term, x * x);
        n += 2;
        memcpy(part, term, PI_LIMBS * sizeof(DWORD));
        BigDiv(part, n);
        BigAddSub(total, part, n % 4 == 3);
    }
}

static BOOL ComputePiWords(void)
{
    DWORD* pBuf = (DWORD*)calloc(4 * PI_LIMBS, sizeof(DWORD));
    DWORD *a5, *a239, *term, *part;
    if (pBuf == NULL) return FALSE;
    a5 = pBuf;
    a239 = pBuf + PI_LIMBS;
    term = pBuf + 2 * PI_LIMBS;
    part = pBuf + 3 * PI_LIMBS;
    ArctanInv(5, a5, term, part);
    ArctanInv(239, a239, term, part);
    BigMul(a5, 16); /* pi = 16 arctan(1/5) - 4 arctan(1/239) */
    BigMul(a239, 4);
    BigAddSub(a5, a239, 1);
    memcpy(g_adwPi, a5 + 1, sizeof(g_adwPi));
    free(pBuf);
    return g_adwPi[0] == 0x243F6A88 && g_adwPi[BF_WORDS - 1] == 0x3AC372E6;
}

#define BF_F(c, x) \
    ((((c)->S[0][(x) >> 24] + (c)->S[1][((x) >> 16) & 0xFF]) ^ (c)->S[2][((x) >> 8) & 0xFF]) + (c)->S[3][(x)&0xFF])

static void BfEncryptHalves(const Blowfish* c, DWORD* pl, DWORD* pr)
{
    DWORD l = *pl, r = *pr, t;
    int i;
    for (i = 0; i < 16; ++i) {
        l ^= c->P[i];
        r ^= BF_F(c, l);
        t = l;
        l = r;
        r = t;
    }
    t = l;
    l = r;
    r = t;
    r ^= c->P[16];
    l ^= c->P[17];
    *pl = l;
    *pr = r;
}

static void BfSetKey(Blowfish* c, const char* pszKey)
{
    size_t cb = strlen(pszKey), j = 0;
    DWORD l = 0, r = 0;
    int i, k;
    memcpy(c->P, g_adwPi, sizeof(c->P));
    memcpy(c->S, g_adwPi + 18, sizeof(c->S));
    for (i = 0; i < 18; ++i) {
        DWORD w = 0;
        for (k = 0; k < 4; ++k) {
            w = (w << 8) | (BYTE)pszKey[j];
            j = (j + 1) % cb;
        }
        c->P[i] ^= w;
    }
    for (i = 0; i < 18; i += 2) {
        BfEncryptHalves(c, &l, &r);
        c->P[i] = l;
        c->P[i + 1] = r;
    }
    for (k = 0; k < 4; ++k) {
        for (i = 0; i < 256; i += 2) {
            BfEncryptHalves(c, &l, &r);
            c->S[k][i] = l;
            c->S[k][i + 1] = r;
        }
    }
}

static DWORD LoadLE(const BYTE* p)
{
    return p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}

static void StoreLE(BYTE* p, DWORD v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

/* ECB over cb bytes, a multiple of 8, in place. */
static void BfEncryptBuffer(const Blowfish* c, BYTE* pb, DWORD cb)
{
    DWORD i;
    for (i = 0; i + 8 <= cb; i += 8) {
        DWORD l = LoadLE(pb + i), r = LoadLE(pb + i + 4);
        BfEncryptHalves(c, &l, &r);
        StoreLE(pb + i, l);
        StoreLE(pb + i + 4, r);
    }
}

/* ------------------------------------------------------------------------------------
 * The policy store and its lock. */

static BOOL Md5(const BYTE* pb, DWORD cb, BYTE* pbDigest)
{
    HCRYPTPROV hProv = 0;
    HCRYPTHASH hHash = 0;
    DWORD cbDigest = 16;
    BOOL bOk = CryptAcquireContextW(&hProv, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
               CryptCreateHash(hProv, CALG_MD5, 0, 0, &hHash) && CryptHashData(hHash, pb, cb, 0) &&
               CryptGetHashParam(hHash, HP_HASHVAL, pbDigest, &cbDigest, 0) && cbDigest == 16;
    if (hHash) CryptDestroyHash(hHash);
    if (hProv) CryptReleaseContext(hProv, 0);
    return bOk;
}

static BOOL DeRuzPath(wchar_t* pszOut, size_t cch, const wchar_t* pszRest)
{
    wchar_t szWindows[MAX_PATH];
    UINT cchWindows = GetSystemWindowsDirectoryW(szWindows, MAX_PATH);
    if (cchWindows == 0 || cchWindows >= MAX_PATH) return FALSE;
    return _snwprintf(pszOut, cch, L"%ls\\deruz%ls", szWindows, pszRest) > 0 && pszOut[cch - 1] == L'\0';
}

static HANDLE CreateWithSddl(const wchar_t* pszSddl, int nKind, const wchar_t* pszName);

/* "Global\PA_" and the 48 hexadecimal digits of the UTF-16LE "PolADE.dat" encrypted. */
static void PolicyLockName(wchar_t* pszOut, size_t cch)
{
    static const char szText[] = "PolADE.dat";
    BYTE ab[24];
    Blowfish bf;
    size_t i, n;
    memset(ab, 0, sizeof(ab));
    for (i = 0; szText[i] != '\0'; ++i) ab[2 * i] = (BYTE)szText[i];
    BfSetKey(&bf, AGENT_LOCK_NAME_KEY);
    BfEncryptBuffer(&bf, ab, sizeof(ab));
    n = (size_t)_snwprintf(pszOut, cch, L"Global\\PA_");
    for (i = 0; i < sizeof(ab) && n + 2 < cch; ++i, n += 2) _snwprintf(pszOut + n, cch - n, L"%02X", ab[i]);
}

static BOOL WritePolicyStore(const wchar_t* pszPolicy)
{
    size_t cchPolicy = wcslen(pszPolicy) + 1, i;
    DWORD cbContent = (DWORD)(cchPolicy * 2), cbBlock = (cbContent + 7) & ~7u, cbStore = 72 + 4 + cbBlock,
          cbWritten = 0;
    BYTE* pb = (BYTE*)calloc(cbStore, 1);
    wchar_t szStore[MAX_PATH], szTemp[MAX_PATH], szLock[64];
    Blowfish bf;
    HANDLE hLock, hFile;
    BOOL bOk;
    if (pb == NULL || cchPolicy > 0x10000 || !DeRuzPath(szStore, MAX_PATH, L"\\policy\\polADE.dat") ||
        !DeRuzPath(szTemp, MAX_PATH, L"\\policy\\polADE.new")) {
        free(pb);
        return FALSE;
    }
    /* The content: UTF-16LE with its terminator, zero bytes to whole blocks, encrypted. */
    for (i = 0; i < cchPolicy; ++i) {
        pb[76 + 2 * i] = (BYTE)pszPolicy[i];
        pb[76 + 2 * i + 1] = (BYTE)(pszPolicy[i] >> 8);
    }
    BfSetKey(&bf, AGENT_STORE_KEY);
    BfEncryptBuffer(&bf, pb + 76, cbBlock);
    StoreLE(pb + 72, cbBlock);
    /* The header: text, first block's offset, the key-check mark, the digest. */
    memcpy(pb, "VelMaxII Data FileA1.0", 22);
    StoreLE(pb + 56, 72);
    memcpy(pb + 64, AGENT_STORE_CHECK_VALUE, 8);
    BfEncryptBuffer(&bf, pb + 64, 8);
    bOk = Md5(pb + 72, cbStore - 72, pb + 40);

    /* Written under the policy lock, then renamed over the store in one step. */
    PolicyLockName(szLock, 64);
    hLock = CreateWithSddl(g_szMutexSddl, 'L', szLock);
    if (hLock == NULL) bOk = FALSE;
    if (bOk) WaitForSingleObject(hLock, INFINITE);
    hFile = bOk ? CreateFileW(szTemp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL)
                : INVALID_HANDLE_VALUE;
    bOk = hFile != INVALID_HANDLE_VALUE && WriteFile(hFile, pb, cbStore, &cbWritten, NULL) && cbWritten == cbStore;
    if (hFile != INVALID_HANDLE_VALUE) CloseHandle(hFile);
    bOk = bOk && MoveFileExW(szTemp, szStore, MOVEFILE_REPLACE_EXISTING);
    if (hLock != NULL) {
        ReleaseMutex(hLock);
        CloseHandle(hLock);
    }
    free(pb);
    wprintf(L"agent: policy store %ls %ls (lock %ls)\n", szStore, bOk ? L"written" : L"NOT written", szLock);
    return bOk;
}

/* ------------------------------------------------------------------------------------
 * The request objects. */

/* Creates an event ('E'), a mutex ('M' or the policy lock 'L') or the area ('A') under its
 * access list; null when it fails or when the object existed before: it is not ours. */
static HANDLE CreateWithSddl(const wchar_t* pszSddl, int nKind, const wchar_t* pszName)
{
    SECURITY_ATTRIBUTES sa;
    PSECURITY_DESCRIPTOR pSd = NULL;
    HANDLE h = NULL;
    DWORD dwError;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(pszSddl, SDDL_REVISION_1, &pSd, NULL)) return NULL;
    sa.nLength = sizeof(sa);
    sa.lpSecurityDescriptor = pSd;
    sa.bInheritHandle = FALSE;
    if (nKind == 'E')
        h = CreateEventW(&sa, FALSE, FALSE, pszName); /* auto-reset, not signalled */
    else if (nKind == 'A')
        h = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, AREA_BYTES, pszName);
    else
        h = CreateMutexW(&sa, FALSE, pszName);
    dwError = GetLastError();
    LocalFree(pSd);
    if (h != NULL && dwError == ERROR_ALREADY_EXISTS && nKind != 'L') {
        wprintf(L"agent: %ls existed before this agent: not used\n", pszName);
        CloseHandle(h);
        return NULL;
    }
    return h;
}

/* The name as this process must open it: in the host's session when that is not ours. */
static void NameInSession(DWORD dwPid, const wchar_t* pszName, wchar_t* pszOut, size_t cch)
{
    DWORD dwHostSession = 0, dwOwnSession = 0;
    if (ProcessIdToSessionId(dwPid, &dwHostSession) && ProcessIdToSessionId(GetCurrentProcessId(), &dwOwnSession) &&
        dwHostSession != dwOwnSession)
        _snwprintf(pszOut, cch, L"Session\\%lu\\%ls", (unsigned long)dwHostSession, pszName);
    else
        _snwprintf(pszOut, cch, L"%ls", pszName);
    pszOut[cch - 1] = L'\0';
}

static DWORD* SlotState(int nSlot)
{
    return (DWORD*)(g_pbArea + STATE_OFFSET + 4 * nSlot);
}

/* A text of the slot, copied out at most cch characters; 0 when it holds no terminator. */
static BOOL CopySlotText(DWORD dwOffset, int nSlot, size_t cch, wchar_t* pszOut)
{
    const wchar_t* psz = (const wchar_t*)(g_pbArea + dwOffset + nSlot * cch * 2);
    size_t i;
    for (i = 0; i < cch; ++i) {
        pszOut[i] = psz[i];
        if (psz[i] == L'\0') return TRUE;
    }
    return FALSE;
}

static void FreeSlot(int nSlot)
{
    DWORD dwWait = WaitForSingleObject(g_hMutex, 10000);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return;
    *SlotState(nSlot) = STATE_FREE;
    ReleaseMutex(g_hMutex);
}

/* ZMRFA.ENC_<pid>_<tid>_<tick>_<slot>: the process id; 0 when the name is not of that form. */
static DWORD PidOfReply(const wchar_t* pszReply)
{
    static const wchar_t szPrefix[] = L"ZMRFA.ENC_";
    wchar_t* pEnd = NULL;
    long n;
    if (wcsncmp(pszReply, szPrefix, wcslen(szPrefix)) != 0) return 0;
    n = wcstol(pszReply + wcslen(szPrefix), &pEnd, 10);
    return (n > 0 && pEnd != NULL && *pEnd == L'_') ? (DWORD)n : 0;
}

/* Takes every claimed slot under the mutex; frees those that an earlier run took. */
static int TakeClaimedSlots(struct Request* aRequests)
{
    int nSlot, cTaken = 0;
    DWORD dwWait = WaitForSingleObject(g_hMutex, 10000);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return 0;
    for (nSlot = 0; nSlot < SLOT_COUNT; ++nSlot) {
        DWORD* pdwState = SlotState(nSlot);
        struct Request* pReq = &aRequests[cTaken];
        if (*pdwState == STATE_FREE) continue;
        if (*pdwState != STATE_CLAIMED) {
            /* Taken by an earlier run of the agent: never encrypted twice. */
            wprintf(L"agent: slot %d was taken by an earlier run: freed\n", nSlot);
            *pdwState = STATE_FREE;
            continue;
        }
        pReq->nSlot = nSlot;
        if (!CopySlotText(TARGET_OFFSET, nSlot, TARGET_CCH, pReq->szTarget) ||
            !CopySlotText(REPLY_OFFSET, nSlot, REPLY_CCH, pReq->szReply) ||
            !CopySlotText(HOST_OFFSET, nSlot, HOST_CCH, pReq->szHost) ||
            (pReq->dwPid = PidOfReply(pReq->szReply)) == 0) {
            wprintf(L"agent: slot %d holds no request of the library: freed\n", nSlot);
            *pdwState = STATE_FREE;
            continue;
        }
        *pdwState = STATE_TAKEN;
        ++cTaken;
    }
    ReleaseMutex(g_hMutex);
    return cTaken;
}

/* A full path of a file, no device: "X:\..." or "\\server\share\..." or their \\?\ forms. */
static BOOL IsFullFilePath(const wchar_t* psz)
{
    if (wcsncmp(psz, L"\\\\.\\", 4) == 0) return FALSE;
    if (wcsncmp(psz, L"\\\\?\\", 4) == 0) psz += 4;
    if (wcsncmp(psz, L"UNC\\", 4) == 0) return TRUE;
    if (psz[0] == L'\\' && psz[1] == L'\\') return TRUE;
    return ((psz[0] >= L'A' && psz[0] <= L'Z') || (psz[0] >= L'a' && psz[0] <= L'z')) && psz[1] == L':' &&
           psz[2] == L'\\';
}

/* Opens the target as the requesting user, refusing links and reparse points. A real agent
 * also compares the handle's final path (GetFinalPathNameByHandleW) with the target, which
 * shows a junction or a symbolic link in a folder on the way. */
static HANDLE OpenTargetAsRequester(const struct Request* pReq, HANDLE hProcess)
{
    HANDLE hToken = NULL, hFile = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION stInfo;
    if (!OpenProcessToken(hProcess, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &hToken)) return hFile;
    if (ImpersonateLoggedOnUser(hToken)) {
        hFile = CreateFileW(pReq->szTarget, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        RevertToSelf();
    }
    CloseHandle(hToken);
    if (hFile == INVALID_HANDLE_VALUE) return hFile;
    if (!GetFileInformationByHandle(hFile, &stInfo) ||
        (stInfo.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        stInfo.nNumberOfLinks != 1 || stInfo.nFileSizeHigh != 0 || stInfo.nFileSizeLow > LARGEST_FILE) {
        CloseHandle(hFile);
        return INVALID_HANDLE_VALUE;
    }
    return hFile;
}

/* The stand-in encryption: the signature, then every byte inverted; every byte checked. */
static BOOL EncryptFileInPlace(HANDLE hFile)
{
    DWORD cbPlain = GetFileSize(hFile, NULL), cbOut, cbDone = 0, i;
    BYTE* pb;
    LARGE_INTEGER liSize;
    BOOL bOk;
    if (cbPlain == INVALID_FILE_SIZE) return FALSE;
    cbOut = SIGNATURE_BYTES + cbPlain;
    if (cbOut < ENCRYPTED_MIN_BYTES) cbOut = ENCRYPTED_MIN_BYTES; /* shorter is not recognised */
    pb = (BYTE*)calloc(cbOut, 1);
    if (pb == NULL) return FALSE;
    memcpy(pb, g_szSignature, SIGNATURE_BYTES);
    bOk = ReadFile(hFile, pb + SIGNATURE_BYTES, cbPlain, &cbDone, NULL) && cbDone == cbPlain;
    for (i = SIGNATURE_BYTES; i < SIGNATURE_BYTES + cbPlain; ++i) pb[i] = (BYTE)~pb[i];
    bOk = bOk && SetFilePointer(hFile, 0, NULL, FILE_BEGIN) == 0 && WriteFile(hFile, pb, cbOut, &cbDone, NULL) &&
          cbDone == cbOut && SetEndOfFile(hFile) && FlushFileBuffers(hFile) && GetFileSizeEx(hFile, &liSize) &&
          liSize.QuadPart == cbOut;
    free(pb);
    return bOk;
}

static void WatchMarker(const struct Request* pReq)
{
    wchar_t szMarker[300], szName[320];
    HANDLE hMarker;
    if (g_pszWatch == NULL) return;
    _snwprintf(szMarker, 300, L"FIE@%lu_%.31ls", (unsigned long)pReq->dwPid, g_pszWatch);
    szMarker[299] = L'\0';
    NameInSession(pReq->dwPid, szMarker, szName, 320);
    hMarker = OpenEventW(SYNCHRONIZE, FALSE, szName);
    wprintf(L"agent: marker %ls %ls\n", szMarker, hMarker != NULL ? L"seen" : L"not seen");
    if (hMarker != NULL) CloseHandle(hMarker);
}

/* Whether the process runs the executable that the slot names (its file name, which the
 * library cuts to 258 characters). */
static BOOL IsHostOf(HANDLE hProcess, const wchar_t* pszHost)
{
    wchar_t szImage[MAX_PATH * 2];
    DWORD cch = MAX_PATH * 2;
    const wchar_t* pszName;
    if (!QueryFullProcessImageNameW(hProcess, 0, szImage, &cch)) return FALSE;
    pszName = wcsrchr(szImage, L'\\');
    pszName = pszName != NULL ? pszName + 1 : szImage;
    return _wcsnicmp(pszName, pszHost, HOST_CCH - 2) == 0 &&
           (wcslen(pszName) >= HOST_CCH - 2 || pszHost[wcslen(pszName)] == L'\0');
}

/* Encrypts one request and answers it; silent for a request that it did not encrypt. */
static void Serve(const struct Request* pReq)
{
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pReq->dwPid);
    HANDLE hFile, hReply;
    wchar_t szReply[REPLY_CCH + 32];
    BOOL bEncrypted = FALSE;
    if (hProcess == NULL || WaitForSingleObject(hProcess, 0) != WAIT_TIMEOUT) {
        wprintf(L"agent: slot %d: the requesting process %lu has ended: freed\n", pReq->nSlot,
                (unsigned long)pReq->dwPid);
    } else if (!IsHostOf(hProcess, pReq->szHost)) {
        wprintf(L"agent: slot %d: process %lu is not \"%ls\": not encrypted\n", pReq->nSlot, (unsigned long)pReq->dwPid,
                pReq->szHost);
    } else if (!IsFullFilePath(pReq->szTarget)) {
        wprintf(L"agent: slot %d: \"%ls\" is no full file path: not encrypted\n", pReq->nSlot, pReq->szTarget);
    } else {
        WatchMarker(pReq);
        hFile = OpenTargetAsRequester(pReq, hProcess);
        bEncrypted = hFile != INVALID_HANDLE_VALUE && EncryptFileInPlace(hFile);
        if (hFile != INVALID_HANDLE_VALUE) CloseHandle(hFile);
        wprintf(L"agent: slot %d: %ls for %ls (%lu): %ls\n", pReq->nSlot, pReq->szTarget, pReq->szHost,
                (unsigned long)pReq->dwPid, bEncrypted ? L"encrypted" : L"NOT encrypted, no answer");
    }
    if (bEncrypted) {
        NameInSession(pReq->dwPid, pReq->szReply, szReply, REPLY_CCH + 32);
        hReply = OpenEventW(EVENT_MODIFY_STATE, FALSE, szReply);
        if (hReply != NULL && SetEvent(hReply)) wprintf(L"agent: slot %d answered\n", pReq->nSlot);
        if (hReply != NULL) CloseHandle(hReply);
    }
    if (hProcess != NULL) CloseHandle(hProcess);
    FreeSlot(pReq->nSlot);
}

int wmain(int argc, wchar_t** argv)
{
    static struct Request aRequests[SLOT_COUNT];
    const wchar_t* pszPolicy = NULL;
    const wchar_t* pszStopFile = NULL;
    int i, cTaken;

    for (i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--policy") == 0 && i + 1 < argc)
            pszPolicy = argv[++i];
        else if (wcscmp(argv[i], L"--watch") == 0 && i + 1 < argc)
            g_pszWatch = argv[++i];
        else if (wcscmp(argv[i], L"--stop-file") == 0 && i + 1 < argc)
            pszStopFile = argv[++i];
        else {
            fwprintf(stderr, L"usage: agent [--policy TEXT] [--watch NAME] [--stop-file PATH]\n");
            return 2;
        }
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    if (!ComputePiWords()) {
        fwprintf(stderr, L"agent: the cipher's initial values are wrong\n");
        return 1;
    }
    if (pszPolicy != NULL && !WritePolicyStore(pszPolicy)) return 1;

    g_hRequestEvent = CreateWithSddl(g_szEventSddl, 'E', L"Global\\ZMRFA.ENC");
    g_hMutex = CreateWithSddl(g_szMutexSddl, 'M', L"Global\\VIRIRAZ_FAENC_2009");
    g_hArea = CreateWithSddl(g_szAreaSddl, 'A', L"Global\\ZMRADEMapWork_FA_E");
    g_pbArea = g_hArea != NULL ? (BYTE*)MapViewOfFile(g_hArea, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, AREA_BYTES) : NULL;
    if (g_hRequestEvent == NULL || g_hMutex == NULL || g_pbArea == NULL) {
        fwprintf(stderr, L"agent: cannot create the request objects (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    wprintf(L"agent: ready\n");

    /* On every signal, and once a second without one: signals of several requests fold
     * into one, and slots may be there from before the agent started. */
    for (;;) {
        WaitForSingleObject(g_hRequestEvent, 1000);
        cTaken = TakeClaimedSlots(aRequests);
        for (i = 0; i < cTaken; ++i) Serve(&aRequests[i]);
        if (pszStopFile != NULL && GetFileAttributesW(pszStopFile) != INVALID_FILE_ATTRIBUTES) break;
    }
    wprintf(L"agent: stopped\n");
    UnmapViewOfFile(g_pbArea);
    CloseHandle(g_hArea);
    CloseHandle(g_hMutex);
    CloseHandle(g_hRequestEvent);
    return 0;
}
