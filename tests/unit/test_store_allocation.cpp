// The block read never makes the library allocate more than the store file holds, whatever
// its length field or first-block offset claim. The program's own nothrow array new (which
// the reader's buffers come from) records the largest request while a probe is armed.
#include "store/Blowfish.h"
#include "store/SecureStore.h"
#include "store/SecureStoreWriter.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "SharedValues.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

bool g_bProbeArmed = false;
size_t g_cbLargestRequest = 0;

}  // namespace

void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept
{
    if (g_bProbeArmed && cb > g_cbLargestRequest) g_cbLargestRequest = cb;
    return malloc(cb != 0 ? cb : 1);  // the default delete[] gives it back with free
}

using namespace zedtest;

namespace {

const char* const KEY = ZED_ADE_STORE_KEY;

// The file's bytes from ofs on, decrypted whole cipher block by whole cipher block, as a
// reader with the key delivers them.
std::string DecryptedFrom(const std::string& image, size_t ofs)
{
    std::string bytes = image.substr(ofs);
    bytes.resize((bytes.size() + BLOWFISH_BLOCK_SIZE - 1) / BLOWFISH_BLOCK_SIZE * BLOWFISH_BLOCK_SIZE, '\0');
    BlowfishContext stBlowfish;
    BlowfishSetKey(&stBlowfish, KEY, static_cast<int32_t>(strlen(KEY)));
    BlowfishDecryptBuffer(&stBlowfish, reinterpret_cast<const uint8_t*>(bytes.data()),
                          reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<uint32_t>(bytes.size()));
    return bytes.substr(0, image.size() - ofs);
}

TEST(StoreAllocation, LengthOrOffsetThatClaimsMoreThanTheFileAllocatesNoMore)
{
    ResetDeRuz();
    const std::wstring path = ScratchDir(L"store_allocation") + L"\\store.dat";
    const std::string content(40, 'q');
    const std::string good = StoreImage(content, KEY, SSW_MARK | SSW_ENCRYPT);
    ASSERT_FALSE(good.empty());
    const int CAPACITY = 16;  // less than the block: the reader reads it into a buffer of its own
    struct Case {
        const char* pszLabel;
        size_t ofsField;  // a header or length field to change
        DWORD dwValue;
        size_t ofsLength;  // where the length field then lies
    } cases[] = {
        {"the block's own length", 0, 0, SS_OFS_BLOCK},
        {"a length of 64 MiB", SS_OFS_BLOCK, 64u << 20, SS_OFS_BLOCK},
        {"a length of 2 GiB - 8", SS_OFS_BLOCK, 0x7FFFFFF8, SS_OFS_BLOCK},
        {"the first block in the header, at a length of 1 GiB", SS_OFS_RESERVED, 1u << 30, SS_OFS_RESERVED},
    };
    for (const Case& c : cases) {
        std::string image = good;
        if (c.ofsField != 0) SetField(&image, c.ofsField, c.dwValue);
        SetField(&image, SS_OFS_FIRST_BLOCK, static_cast<DWORD>(c.ofsLength));
        FixDigest(&image);
        WriteBytes(path, image);

        CSecureStore clsStore;
        clsStore.SetStorePath(path.c_str());
        clsStore.SetHeaderText(AdeHeaderText().c_str());
        clsStore.SetKey(KEY);
        ASSERT_TRUE(clsStore.Validate()) << c.pszLabel;
        char buf[CAPACITY] = {};
        int cb = CAPACITY;
        g_cbLargestRequest = 0;
        g_bProbeArmed = true;
        BOOL bRead = clsStore.ReadBlock(reinterpret_cast<BYTE*>(buf), &cb);
        g_bProbeArmed = false;

        EXPECT_TRUE(bRead) << c.pszLabel;
        EXPECT_LE(g_cbLargestRequest, image.size()) << c.pszLabel;
        EXPECT_GT(g_cbLargestRequest, 0u) << c.pszLabel << ": the probe saw the read's buffer";
        const size_t ofsData = c.ofsLength + SECURE_STORE_LENGTH_BYTES;
        ASSERT_EQ(CAPACITY, cb) << c.pszLabel;
        EXPECT_EQ(DecryptedFrom(image, ofsData).substr(0, CAPACITY), std::string(buf, cb)) << c.pszLabel;
    }
    ResetDeRuz();
}

}  // namespace
