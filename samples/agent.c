/* agent: a minimal document-protection agent, written from docs/agent-protocol.md alone.
 * It serves both libraries at once (ZEDED4ED32.dll and ZEDED4ED64.dll, whatever its own
 * width): it creates the request event, mutex and area with the access lists of the
 * document (or serves through its earlier run's, which a waiting host keeps alive; objects
 * of another owner or access list are refused until they have gone), serves each claimed
 * slot, also those that an earlier run took, encrypting into a temporary file that replaces
 * the copy in one step, creates the policy lock at its start and keeps it while it runs,
 * writes the automatic-encryption policy store while it owns the lock, and watches the
 * file-in-use marker of one file name.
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
 *                     of a file named NAME (FIE@<pid>_NAME). This is how an agent uses
 *                     markers: its hook in the host process knows the process id and the
 *                     file's name, and opens the marker in that host's session
 *   --stop-file PATH  end when PATH exists (looked at once a second)
 * It prints one line for each thing it does and runs as LocalSystem in a real deployment.
 */
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <aclapi.h>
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
    BOOL bAdopted; /* taken by an earlier run of the agent that ended */
    DWORD dwPid;
    wchar_t szTarget[TARGET_CCH];
    wchar_t szReply[REPLY_CCH];
    wchar_t szHost[HOST_CCH];
};

static HANDLE g_hRequestEvent, g_hMutex, g_hArea, g_hPolicyLock;
static BYTE* g_pbArea;
static BOOL g_abTakenByUs[SLOT_COUNT]; /* slots in state 2 that this run took */
static BOOL g_bRetrying;               /* objects were refused once: said already */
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
    int n;
    if (cchWindows == 0 || cchWindows >= MAX_PATH) return FALSE;
    /* _snwprintf writes no terminator when the text fills the buffer: then it is too long. */
    n = _snwprintf(pszOut, cch, L"%ls\\deruz%ls", szWindows, pszRest);
    return n > 0 && (size_t)n < cch;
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
    HANDLE hFile;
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

    /* Written while the agent owns its policy lock, then renamed over the store in one step. */
    PolicyLockName(szLock, 64);
    if (g_hPolicyLock == NULL) bOk = FALSE;
    if (bOk) WaitForSingleObject(g_hPolicyLock, INFINITE);
    hFile = bOk ? CreateFileW(szTemp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL)
                : INVALID_HANDLE_VALUE;
    bOk = hFile != INVALID_HANDLE_VALUE && WriteFile(hFile, pb, cbStore, &cbWritten, NULL) && cbWritten == cbStore;
    if (hFile != INVALID_HANDLE_VALUE) CloseHandle(hFile);
    /* A host that reads the store holds it open for milliseconds, and a rename over an open
     * file may be refused meanwhile: tried again for up to a second. */
    for (i = 0; bOk && i < 50; ++i) {
        if (MoveFileExW(szTemp, szStore, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
        if (GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_SHARING_VIOLATION) i = 50;
        if (i + 1 < 50) Sleep(20);
    }
    bOk = bOk && i < 50;
    if (g_hPolicyLock != NULL) ReleaseMutex(g_hPolicyLock);
    free(pb);
    wprintf(L"agent: policy store %ls %ls (lock %ls)\n", szStore, bOk ? L"written" : L"NOT written", szLock);
    return bOk;
}

/* ------------------------------------------------------------------------------------
 * The request objects. */

static HANDLE CreateKind(int nKind, SECURITY_ATTRIBUTES* psa, const wchar_t* pszName)
{
    if (nKind == 'E') return CreateEventW(psa, FALSE, FALSE, pszName); /* auto-reset, not signalled */
    if (nKind == 'A') return CreateFileMappingW(INVALID_HANDLE_VALUE, psa, PAGE_READWRITE, 0, AREA_BYTES, pszName);
    return CreateMutexW(psa, FALSE, pszName);
}

/* The owner and the access list of an object as SDDL text (LocalFree it); NULL on failure. */
static wchar_t* OwnerAndList(HANDLE h)
{
    const SECURITY_INFORMATION si = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR pSd = NULL;
    wchar_t* psz = NULL;
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, si, NULL, NULL, NULL, NULL, &pSd) != ERROR_SUCCESS) return NULL;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(pSd, SDDL_REVISION_1, si, &psz, NULL)) psz = NULL;
    LocalFree(pSd);
    return psz;
}

/* Creates an event ('E'), a mutex ('M' or the policy lock 'L') or the area ('A') under its
 * access list; null when it fails. An object that existed before is served only when its
 * owner is this agent's account and its access list the documented one: it was made by an
 * earlier run of the agent, and a host that still waits keeps it alive. Those are compared
 * with an unnamed object made the same way now. Any other owner or list is a squatter's:
 * anyone can create an event or a mutex under a Global\ name, to read every path the
 * hosts send. It is refused (null), and the caller tries again later. */
static HANDLE CreateWithSddl(const wchar_t* pszSddl, int nKind, const wchar_t* pszName)
{
    SECURITY_ATTRIBUTES sa;
    PSECURITY_DESCRIPTOR pSd = NULL;
    HANDLE h, hOwn;
    DWORD dwError;
    wchar_t *pszFound = NULL, *pszOwn = NULL;
    BOOL bOurs;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(pszSddl, SDDL_REVISION_1, &pSd, NULL)) return NULL;
    sa.nLength = sizeof(sa);
    sa.lpSecurityDescriptor = pSd;
    sa.bInheritHandle = FALSE;
    h = CreateKind(nKind, &sa, pszName);
    dwError = GetLastError();
    if (h == NULL || dwError != ERROR_ALREADY_EXISTS || nKind == 'L') { /* the lock only orders access */
        if (h == NULL && dwError == ERROR_ACCESS_DENIED && !g_bRetrying)
            wprintf(L"agent: %ls exists already and refuses this agent: not ours\n", pszName);
        LocalFree(pSd);
        return h;
    }
    hOwn = CreateKind(nKind, &sa, NULL);
    LocalFree(pSd);
    if (hOwn != NULL) pszOwn = OwnerAndList(hOwn);
    pszFound = OwnerAndList(h); /* the create call's handle has READ_CONTROL */
    bOurs = pszOwn != NULL && pszFound != NULL && wcscmp(pszOwn, pszFound) == 0;
    if (bOurs) {
        wprintf(L"agent: %ls exists already with our owner and access list: an earlier run's, served\n", pszName);
    } else {
        if (!g_bRetrying)
            wprintf(L"agent: %ls exists already with the owner and access list %ls: not ours\n", pszName,
                    pszFound == NULL       ? L"(unreadable)"
                    : pszFound[0] == L'\0' ? L"(none)"
                                           : pszFound);
        CloseHandle(h);
        h = NULL;
    }
    if (pszOwn != NULL) LocalFree(pszOwn);
    if (pszFound != NULL) LocalFree(pszFound);
    if (hOwn != NULL) CloseHandle(hOwn);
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

/* Frees a slot, under the mutex, with its texts: the reply event's name first. A host that
 * ends between its claim and its fill leaves the slot claimed with whatever texts are in it,
 * and it must not name an earlier request that the agent would serve again. */
static void EraseAndFree(int nSlot)
{
    static const DWORD adwOffsets[] = {REPLY_OFFSET, TARGET_OFFSET, HOST_OFFSET};
    static const size_t acch[] = {REPLY_CCH, TARGET_CCH, HOST_CCH};
    size_t i, j;
    for (i = 0; i < 3; ++i) {
        volatile wchar_t* psz = (volatile wchar_t*)(g_pbArea + adwOffsets[i] + nSlot * acch[i] * 2);
        for (j = 0; j < acch[i]; ++j) psz[j] = L'\0';
    }
    *(volatile DWORD*)SlotState(nSlot) = STATE_FREE;
    g_abTakenByUs[nSlot] = FALSE;
}

static void FreeSlot(int nSlot)
{
    DWORD dwWait = WaitForSingleObject(g_hMutex, 10000);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return;
    EraseAndFree(nSlot);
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

/* Takes every claimed slot under the mutex, and those that an earlier run took and did not
 * free: they are served too, and their copy is never encrypted twice (see Serve). */
static int TakeClaimedSlots(struct Request* aRequests)
{
    int nSlot, cTaken = 0;
    DWORD dwWait = WaitForSingleObject(g_hMutex, 10000);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return 0;
    for (nSlot = 0; nSlot < SLOT_COUNT; ++nSlot) {
        DWORD* pdwState = SlotState(nSlot);
        struct Request* pReq = &aRequests[cTaken];
        if (*pdwState == STATE_FREE) continue;
        if (*pdwState == STATE_TAKEN && g_abTakenByUs[nSlot]) continue; /* ours, being served */
        pReq->nSlot = nSlot;
        pReq->bAdopted = *pdwState != STATE_CLAIMED;
        if (!pReq->bAdopted && *(const wchar_t*)(g_pbArea + REPLY_OFFSET + nSlot * REPLY_CCH * 2) == L'\0') {
            /* The library writes the name last, and a living host fills its slot before it
             * releases the mutex: this host ended while it filled the slot. */
            wprintf(L"agent: slot %d is claimed without a reply event name: its host ended while filling it: freed\n",
                    nSlot);
            EraseAndFree(nSlot);
            continue;
        }
        if (pReq->bAdopted) wprintf(L"agent: slot %d was taken by an earlier run: serves it\n", nSlot);
        if (!CopySlotText(TARGET_OFFSET, nSlot, TARGET_CCH, pReq->szTarget) ||
            !CopySlotText(REPLY_OFFSET, nSlot, REPLY_CCH, pReq->szReply) ||
            !CopySlotText(HOST_OFFSET, nSlot, HOST_CCH, pReq->szHost) ||
            (pReq->dwPid = PidOfReply(pReq->szReply)) == 0) {
            wprintf(L"agent: slot %d holds no request of the library: freed\n", nSlot);
            EraseAndFree(nSlot);
            continue;
        }
        *pdwState = STATE_TAKEN;
        g_abTakenByUs[nSlot] = TRUE;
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

/* Opens the target, refusing links and reparse points. A real agent also compares the
 * handle's final path (GetFinalPathNameByHandleW) with the target, which shows a junction or
 * a symbolic link in a folder on the way. */
static HANDLE OpenTarget(const struct Request* pReq)
{
    BY_HANDLE_FILE_INFORMATION stInfo;
    HANDLE hFile =
        CreateFileW(pReq->szTarget, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return hFile;
    if (!GetFileInformationByHandle(hFile, &stInfo) ||
        (stInfo.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        stInfo.nNumberOfLinks != 1 || stInfo.nFileSizeHigh != 0 || stInfo.nFileSizeLow > LARGEST_FILE) {
        CloseHandle(hFile);
        return INVALID_HANDLE_VALUE;
    }
    return hFile;
}

/* Whether the file starts with the signature. */
static BOOL CarriesSignature(HANDLE hFile)
{
    char ach[SIGNATURE_BYTES];
    DWORD cbRead = 0;
    return SetFilePointer(hFile, 0, NULL, FILE_BEGIN) == 0 && ReadFile(hFile, ach, SIGNATURE_BYTES, &cbRead, NULL) &&
           cbRead == SIGNATURE_BYTES && memcmp(ach, g_szSignature, SIGNATURE_BYTES) == 0 &&
           SetFilePointer(hFile, 0, NULL, FILE_BEGIN) == 0;
}

/* The stand-in encryption: the signature, then every byte inverted, written into a temporary
 * file beside the copy and checked byte for byte; then the copy is replaced with it in one
 * step. Whenever the agent ends, the copy is the whole plain one or the whole encrypted one.
 * The read handle is closed here. */
static BOOL EncryptByReplace(HANDLE hFile, const wchar_t* pszTarget)
{
    DWORD cbPlain = GetFileSize(hFile, NULL), cbOut, cbDone = 0, i;
    wchar_t szTemp[TARGET_CCH + 16];
    BYTE* pb;
    HANDLE hTemp;
    LARGE_INTEGER liSize;
    BOOL bOk;
    if (cbPlain == INVALID_FILE_SIZE || _snwprintf(szTemp, TARGET_CCH + 16, L"%ls.agent.tmp", pszTarget) < 0) {
        CloseHandle(hFile);
        return FALSE;
    }
    cbOut = SIGNATURE_BYTES + cbPlain;
    if (cbOut < ENCRYPTED_MIN_BYTES) cbOut = ENCRYPTED_MIN_BYTES; /* shorter is not recognised */
    pb = (BYTE*)calloc(cbOut, 1);
    bOk = pb != NULL && ReadFile(hFile, pb + SIGNATURE_BYTES, cbPlain, &cbDone, NULL) && cbDone == cbPlain;
    CloseHandle(hFile); /* the rename below replaces the file: no handle of ours may stay on it */
    if (!bOk) {
        free(pb);
        return FALSE;
    }
    memcpy(pb, g_szSignature, SIGNATURE_BYTES);
    for (i = SIGNATURE_BYTES; i < SIGNATURE_BYTES + cbPlain; ++i) pb[i] = (BYTE)~pb[i];

    /* An earlier run's temporary file goes first (deleting a link deletes the link), and the
     * new one is created only where no file is, so that no link planted there is followed. */
    DeleteFileW(szTemp);
    hTemp = CreateFileW(szTemp, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    bOk = hTemp != INVALID_HANDLE_VALUE && WriteFile(hTemp, pb, cbOut, &cbDone, NULL) && cbDone == cbOut &&
          FlushFileBuffers(hTemp) && GetFileSizeEx(hTemp, &liSize) && liSize.QuadPart == cbOut;
    if (hTemp != INVALID_HANDLE_VALUE) CloseHandle(hTemp);
    free(pb);
    bOk = bOk && MoveFileExW(szTemp, pszTarget, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!bOk) DeleteFileW(szTemp); /* the plain copy stays as it was */
    return bOk;
}

/* Encrypts the target as the requesting user, so that the agent never writes where the user
 * could not, and the user owns the encrypted copy. A slot that an earlier run took whose copy
 * carries the signature was encrypted whole before that run ended: it is only answered. */
static BOOL EncryptAsRequester(const struct Request* pReq, HANDLE hProcess)
{
    HANDLE hToken = NULL, hFile;
    BOOL bOk = FALSE;
    if (!OpenProcessToken(hProcess, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &hToken)) return FALSE;
    if (ImpersonateLoggedOnUser(hToken)) {
        hFile = OpenTarget(pReq);
        if (hFile != INVALID_HANDLE_VALUE && pReq->bAdopted && CarriesSignature(hFile)) {
            wprintf(L"agent: slot %d: %ls was encrypted whole by the earlier run\n", pReq->nSlot, pReq->szTarget);
            CloseHandle(hFile);
            bOk = TRUE;
        } else if (hFile != INVALID_HANDLE_VALUE) {
            bOk = EncryptByReplace(hFile, pReq->szTarget);
        }
        RevertToSelf();
    }
    CloseHandle(hToken);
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
    HANDLE hReply;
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
        bEncrypted = EncryptAsRequester(pReq, hProcess);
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
    /* Freed only after the signal: an agent that ends in between leaves the slot taken, and
     * its next run answers it again, which the auto-reset event takes once. Freed first, the
     * request would be lost and its host would wait out the whole reply wait. */
    FreeSlot(pReq->nSlot);
}

int wmain(int argc, wchar_t** argv)
{
    static struct Request aRequests[SLOT_COUNT];
    const wchar_t* pszPolicy = NULL;
    const wchar_t* pszStopFile = NULL;
    wchar_t szLock[64];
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
    /* The policy lock is created at the start and kept for the whole run, so that hosts and
     * `zedctl doctor` find it whenever the agent runs; it is owned only while the store is
     * written. An existing one is used: the lock only orders writers and readers. */
    PolicyLockName(szLock, 64);
    g_hPolicyLock = CreateWithSddl(g_szMutexSddl, 'L', szLock);
    if (g_hPolicyLock == NULL) {
        fwprintf(stderr, L"agent: cannot create the policy lock %ls (error %lu)\n", szLock,
                 (unsigned long)GetLastError());
        return 1;
    }
    if (pszPolicy != NULL && !WritePolicyStore(pszPolicy)) return 1;

    /* Objects of another owner or access list are refused; tried again every second. */
    for (;;) {
        g_hRequestEvent = CreateWithSddl(g_szEventSddl, 'E', L"Global\\ZMRFA.ENC");
        g_hMutex = CreateWithSddl(g_szMutexSddl, 'M', L"Global\\VIRIRAZ_FAENC_2009");
        g_hArea = CreateWithSddl(g_szAreaSddl, 'A', L"Global\\ZMRADEMapWork_FA_E");
        g_pbArea =
            g_hArea != NULL ? (BYTE*)MapViewOfFile(g_hArea, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, AREA_BYTES) : NULL;
        if (g_hRequestEvent != NULL && g_hMutex != NULL && g_pbArea != NULL) break;
        if (!g_bRetrying) wprintf(L"agent: cannot serve through the request objects: tries again every second\n");
        g_bRetrying = TRUE;
        if (g_hRequestEvent != NULL) CloseHandle(g_hRequestEvent);
        if (g_hMutex != NULL) CloseHandle(g_hMutex);
        if (g_hArea != NULL) CloseHandle(g_hArea);
        Sleep(1000);
        if (pszStopFile != NULL && GetFileAttributesW(pszStopFile) != INVALID_FILE_ATTRIBUTES) return 1;
    }
    if (g_bRetrying) wprintf(L"agent: the request objects are ours now\n");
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
    CloseHandle(g_hPolicyLock);
    return 0;
}
