// Throughput of our Blowfish ECB and MD5 against OpenSSL, measured in the same
// run over the same 64 MiB. Prints ratios; never fails on a ratio, only when
// the two sides disagree on a result.

// BF_* is deprecated in OpenSSL 3 but still the plain block API; EVP bf-ecb
// would need the legacy provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include "store/Blowfish.h"
#include "store/Md5.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const uint32_t kcbData = 64u << 20;
const int kcReps = 5;
const uint8_t kabKey[] = "Bench-Key-01234";  // 15 bytes, as the store's key
const int kcbKey = 15;

template <typename Fn>
double Seconds(Fn fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Alternates the two sides so that a change of clock speed or load during the
// run affects both alike; keeps the best time of each.
template <typename FnOurs, typename FnRef>
void BestOfPairs(FnOurs fnOurs, FnRef fnRef, double* psOurs, double* psRef)
{
    *psOurs = *psRef = 1e30;
    for (int i = 0; i < kcReps; ++i) {
        const double sOurs = Seconds(fnOurs);
        const double sRef = Seconds(fnRef);
        if (sOurs < *psOurs) *psOurs = sOurs;
        if (sRef < *psRef) *psRef = sRef;
    }
}

void Report(const char* pszWhat, double sOurs, double sRef, double goal)
{
    const double mib = kcbData / 1048576.0;
    std::printf("%-24s ours %8.1f MiB/s  OpenSSL %8.1f MiB/s  ratio %.3f (goal >= %.1f)\n", pszWhat, mib / sOurs,
                mib / sRef, sRef / sOurs, goal);
}

// OpenSSL reads each half big-endian, we read it little-endian.
void ReverseHalves(uint8_t* pb, size_t cb)
{
    for (size_t i = 0; i + 4 <= cb; i += 4) {
        uint8_t t = pb[i];
        pb[i] = pb[i + 3];
        pb[i + 3] = t;
        t = pb[i + 1];
        pb[i + 1] = pb[i + 2];
        pb[i + 2] = t;
    }
}

bool BenchBlowfish(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> outOurs(kcbData), outRef(kcbData);

    BlowfishContext ctx;
    BlowfishSetKey(&ctx, kabKey, kcbKey);
    BF_KEY key;
    BF_set_key(&key, kcbKey, kabKey);

    double sOurs, sRef;
    BestOfPairs([&] { BlowfishEncryptBuffer(&ctx, in.data(), outOurs.data(), kcbData); },
                [&] {
                    for (uint32_t off = 0; off < kcbData; off += 8)
                        BF_ecb_encrypt(in.data() + off, outRef.data() + off, &key, BF_ENCRYPT);
                },
                &sOurs, &sRef);

    ReverseHalves(outRef.data(), outRef.size());
    std::vector<uint8_t> inRev(in.begin(), in.begin() + 4096);
    ReverseHalves(inRev.data(), inRev.size());
    uint8_t abCheck[4096], abRef[4096];
    BlowfishEncryptBuffer(&ctx, inRev.data(), abCheck, sizeof(abCheck));
    for (uint32_t off = 0; off < sizeof(abRef); off += 8)
        BF_ecb_encrypt(in.data() + off, abRef + off, &key, BF_ENCRYPT);
    ReverseHalves(abRef, sizeof(abRef));
    if (memcmp(abCheck, abRef, sizeof(abRef)) != 0) {
        std::printf("Blowfish: results differ from OpenSSL\n");
        return false;
    }
    Report("Blowfish ECB encrypt", sOurs, sRef, 1.0);
    return true;
}

bool BenchMd5(const std::vector<uint8_t>& in)
{
    uint8_t abOurs[MD5_DIGEST_SIZE], abRef[EVP_MAX_MD_SIZE];
    unsigned int cbRef = 0;

    double sOurs, sRef;
    BestOfPairs(
        [&] {
            Md5Context ctx;
            Md5Init(&ctx);
            Md5Update(&ctx, in.data(), kcbData);
            Md5Final(abOurs, &ctx);
        },
        [&] { EVP_Digest(in.data(), kcbData, abRef, &cbRef, EVP_md5(), nullptr); }, &sOurs, &sRef);

    if (cbRef != MD5_DIGEST_SIZE || memcmp(abOurs, abRef, MD5_DIGEST_SIZE) != 0) {
        std::printf("MD5: digest differs from OpenSSL\n");
        return false;
    }
    Report("MD5", sOurs, sRef, 0.9);
    return true;
}

}  // namespace

int main()
{
    std::vector<uint8_t> data(kcbData);
    uint32_t x = 0x12345678;
    for (uint8_t& b : data) {
        x = x * 1664525u + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    std::printf("%u MiB, best of %d runs each\n", kcbData >> 20, kcReps);
    const bool fBf = BenchBlowfish(data);
    const bool fMd5 = BenchMd5(data);
    return fBf && fMd5 ? 0 : 1;
}
