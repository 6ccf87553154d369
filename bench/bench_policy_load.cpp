// LoadADEPolicy on a store of 1 MiB of policy text against what it cannot avoid doing:
// reading the file, hashing it and decrypting its block, done directly in one go.
#include "BenchRatio.h"
#include "common/Handles.h"
#include "policy/PolicyFuncs.h"
#include "policy/PolicyLock.h"
#include "policy/PolicyStoreWriter.h"
#include "store/Blowfish.h"
#include "store/Md5.h"
#include "store/SecureStore.h"
#include "support/HeapUsage.h"
#include "support/TestEnv.h"

#include "SharedValues.h"

#include <string.h>

#include <memory>
#include <string>

namespace {

const size_t POLICY_TEXT_BYTES = 1024 * 1024;
const int CALLS = 3;

// 1 MiB of UTF-16 policy text made of entries from makeEntry(n), n = 0, 1, ...
template <typename FnEntry>
std::wstring PolicyText(FnEntry makeEntry)
{
    std::wstring text;
    const size_t cchText = POLICY_TEXT_BYTES / sizeof(wchar_t);
    for (unsigned n = 0; text.size() < cchText; ++n) text += makeEntry(n) + L";";
    text.resize(cchText - 1);  // the writer adds the terminator
    return text;
}

// Extensions with blanks around some, and one long other entry in four.
std::wstring MixedEntry(unsigned n)
{
    if (n % 4 == 1) return L"category " + std::wstring(40 + n % 200, L'c') + L" " + std::to_wstring(n);
    return (n % 3 == 0 ? L" ." : L".") + std::to_wstring(n) + (n % 5 == 0 ? L" " : L"");
}

// Long entries only, near the 259-character limit: few nodes for the text.
std::wstring LongEntry(unsigned n)
{
    return L"." + std::to_wstring(n) + std::wstring(240, L'x');
}

// What any load must do at the least: read the file into memory of its own, hash what the
// digest covers and decrypt the block.
size_t ReadHashDecrypt(const wchar_t* pszPath)
{
    CHandle hFile(CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds()) return 0;
    DWORD cbFile = GetFileSize(hFile.Get(), NULL);
    std::unique_ptr<BYTE[]> pbFile(new BYTE[cbFile]);
    DWORD cbRead = 0;
    if (!ReadFile(hFile.Get(), pbFile.get(), cbFile, &cbRead, NULL) || cbRead != cbFile) return 0;

    BYTE baDigest[MD5_DIGEST_SIZE];
    Md5Context stMd5;
    Md5Init(&stMd5);
    Md5Update(&stMd5, pbFile.get() + SECURE_STORE_HEADER_BYTES, cbFile - SECURE_STORE_HEADER_BYTES);
    Md5Final(baDigest, &stMd5);

    BlowfishContext stBlowfish;
    BlowfishSetKey(&stBlowfish, ZED_ADE_STORE_KEY, static_cast<int32_t>(strlen(ZED_ADE_STORE_KEY)));
    BYTE* pbBlock = pbFile.get() + SECURE_STORE_HEADER_BYTES + SECURE_STORE_LENGTH_BYTES;
    DWORD cbBlock = cbFile - SECURE_STORE_HEADER_BYTES - SECURE_STORE_LENGTH_BYTES;
    BlowfishDecryptBuffer(&stBlowfish, pbBlock, pbBlock, cbBlock);
    return baDigest[0] + pbBlock[0];
}

// Prints the ratio for one store against its goal; false when it does not load.
bool MeasureStore(const std::wstring& path, const std::wstring& text, const char* pszWhat, const char* pszGoal)
{
    if (!WritePolicyStore(path.c_str(), text.c_str(), ZED_ADE_STORE_KEY, TRUE)) return false;
    const SIZE_T cbBefore = zedtest::HeapBytesInUse();
    CPolicyFuncsEx clsPolicy;
    if (!clsPolicy.LoadADEPolicy(path.c_str())) return false;
    const double dHeld = double(zedtest::HeapBytesInUse() - cbBefore) / POLICY_TEXT_BYTES;
    char szLabel[128];
    snprintf(szLabel, sizeof(szLabel), "LoadADEPolicy / read+hash+decrypt, %u %s entries",
             static_cast<unsigned>(clsPolicy.GetAdeExtList().GetCount() + clsPolicy.GetAdeEtcList().GetCount()),
             pszWhat);

    volatile size_t nSink = 0;
    SBenchRatio stRatio = MeasureRatio(
        CALLS, [&] { nSink = nSink + clsPolicy.LoadADEPolicy(path.c_str()); },
        [&] { nSink = nSink + ReadHashDecrypt(path.c_str()); });
    PrintRatio(szLabel, stRatio, pszGoal);
    snprintf(szLabel, sizeof(szLabel), "heap held by the lists / the text, %s entries", pszWhat);
    PrintRatio(szLabel, dHeld, "<= 4");
    return true;
}

}  // namespace

int wmain()
{
    zedtest::ResetDeRuz();
    std::wstring path = zedtest::ScratchDir(L"bench_policy_load") + L"\\cachePolADE.dat";
    // The agent's lock exists and is free, as on a machine where the agent runs.
    wchar_t szLock[OBJECT_NAME_CCH];
    GetPolicyLockName(szLock);
    CHandle hLock(CreateMutexW(NULL, FALSE, szLock));

    printf("stores of 1 MiB of policy text; each list keeps its entries in one growing block\n");
    // The ".;" store has no goal of its own: its figure shows the cost per entry.
    if (!MeasureStore(path, PolicyText(MixedEntry), "mixed", "<= 1.3") ||
        !MeasureStore(path, PolicyText(LongEntry), "long", "<= 1.3") ||
        !MeasureStore(path, PolicyText([](unsigned) { return std::wstring(L"."); }), "\".;\"", "none")) {
        fprintf(stderr, "bench_policy_load: a store could not be written or loaded\n");
        return 1;
    }
    zedtest::ResetDeRuz();
    return 0;
}
