// The policy lock's name, and how a policy load opens, waits for and gives back the lock.
// Holding the lock from another process is tested with the agent stand-in (host tests).
#include "policy/PolicyFuncs.h"
#include "policy/PolicyLock.h"
#include "policy/PolicyStoreWriter.h"
#include "store/Blowfish.h"
#include "store/SecureStoreWriter.h"
#include "support/MutexProbe.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "common/Handles.h"

#include "SharedValues.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zedtest;

namespace {

// The tests recompute the lock's name with Blowfish and compare it with the derived one, then run
// policy loads with the mutex missing and with it present. LockName() supplies the name under
// which a test creates or probes the mutex, so the load and the test meet on the same object.
// Ownership is checked from a second thread, because the thread that owns a mutex can take it
// again at any time.
std::wstring LockName()
{
    wchar_t szName[OBJECT_NAME_CCH] = {};
    EXPECT_TRUE(GetPolicyLockName(szName));
    return szName;
}

// The encryption of the name text, block by block with the halves read little-endian.
std::wstring ExpectedHex(const std::string& key, const std::wstring& text)
{
    BlowfishContext stCtx;
    BlowfishSetKey(&stCtx, key.data(), static_cast<int32_t>(key.size()));
    std::string bytes = Utf16Bytes(text);
    // The text is padded with zeros to whole blocks of 8 bytes: "PolADE.dat" has 20 bytes, grows
    // to 24 and gives 48 digits. The cipher is the program's own, so this checks padding, byte
    // order and digits, not Blowfish itself.
    bytes.resize((bytes.size() + 7) / 8 * 8, '\0');
    std::wstring hex;
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint32_t dwaHalves[2];
        memcpy(dwaHalves, bytes.data() + i, 8);
        BlowfishEncryptBlock(&stCtx, &dwaHalves[0], &dwaHalves[1]);
        // The digits follow the bytes as they lie in memory, not the value of each half. Reading
        // them unsigned keeps a byte from 0x80 up at two digits.
        const unsigned char* pb = reinterpret_cast<const unsigned char*>(dwaHalves);
        for (int j = 0; j < 8; ++j) {
            wchar_t sz[3];
            swprintf(sz, 3, L"%02X", pb[j]);
            hex += sz;
        }
    }
    return hex;
}

TEST(PolicyLockName, IsGlobalPaAndTheEncryptedStoreNameUnderTheSharedKey)
{
    std::wstring name = LockName();
    // Ten characters of prefix and 48 digits.
    ASSERT_EQ(58u, name.size()) << Narrow(name);
    EXPECT_EQ(L"Global\\PA_", name.substr(0, 10));
    for (wchar_t ch : name.substr(10)) EXPECT_TRUE((ch >= L'0' && ch <= L'9') || (ch >= L'A' && ch <= L'F')) << ch;
    EXPECT_EQ(name, LockName()) << "the same on every call";

    // The key is held in two pieces; joined in the other order they would give another name, and
    // the two sides would no longer share a lock.
    std::string key = std::string(ZED_LOCK_NAME_KEY_FIRST) + ZED_LOCK_NAME_KEY_SECOND;
    EXPECT_EQ(L"Global\\PA_" + ExpectedHex(key, L"PolADE.dat"), name);
    EXPECT_FALSE(GetPolicyLockName(NULL));
}

TEST(PolicyLockName, DeriveObjectNameLimits)
{
    const std::string key100(100, 'k'), key101(101, 'k');
    // These bytes are negative where char is signed, so a key setup that extends the sign would
    // give other digits.
    const std::string highKey = "\x80\xFF\x90\xA0\xB0\xC0\xD0\xE0";
    // Each started block of 8 bytes gives 16 digits: 24 characters are 48 bytes and 96 digits,
    // while 25 are 50 bytes, padded to 56, and would need 112. A refused call returns 0.
    struct Case {
        const char* pszLabel;
        const char* pszKey;
        std::wstring text;
        int nExpected;
    } cases[] = {
        {"8-byte key", "dRzLk209", L"PolADE.dat", 48},
        {"100-byte key", key100.c_str(), L"PolADE.dat", 48},
        {"101-byte key", key101.c_str(), L"PolADE.dat", 0},
        {"key bytes from 0x80", highKey.c_str(), L"PolADE.dat", 48},
        {"empty key", "", L"PolADE.dat", 0},
        {"no key", NULL, L"PolADE.dat", 0},
        {"one character", "dRzLk209", L"A", 16},
        {"24 characters: 96 digits", "dRzLk209", std::wstring(24, L'x'), 96},
        {"25 characters would need 112", "dRzLk209", std::wstring(25, L'x'), 0},
        {"empty text", "dRzLk209", L"", 0},
    };
    for (const Case& c : cases) {
        wchar_t szOut[OBJECT_NAME_CCH + 1];
        // The extra element behind the buffer's stated size shows a write past the end, and the
        // first one shows whether a refused call wrote anything.
        wmemset(szOut, L'#', OBJECT_NAME_CCH + 1);
        EXPECT_EQ(c.nExpected, DeriveObjectName(c.pszKey, c.text.c_str(), szOut)) << c.pszLabel;
        // The check also keeps the null key away from ExpectedHex, which builds a string from it.
        if (c.nExpected > 0) {
            EXPECT_EQ(ExpectedHex(c.pszKey, c.text), std::wstring(szOut)) << c.pszLabel;
        } else {
            EXPECT_EQ(L'#', szOut[0]) << c.pszLabel << ": nothing written";
        }
        EXPECT_EQ(L'#', szOut[OBJECT_NAME_CCH]) << c.pszLabel;
    }
    wchar_t szOut[OBJECT_NAME_CCH];
    EXPECT_EQ(0, DeriveObjectName("k", NULL, szOut));
    EXPECT_EQ(0, DeriveObjectName("k", L"text", NULL));
}

class PolicyLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeRuz();
        m_path = ScratchDir(L"policy_lock") + L"\\cachePolADE.dat";
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring m_path;
};

TEST_F(PolicyLockTest, MissingLockIsLoggedWithItsErrorAndThePolicyStillLoads)
{
    ASSERT_TRUE(WritePolicyStore(m_path.c_str(), L".doc;.xls", ZED_ADE_STORE_KEY, TRUE));
    CPolicyFuncsEx clsPolicy;
    // No lock exists under this name, and the load goes on without one.
    EXPECT_TRUE(clsPolicy.LoadADEPolicy(m_path.c_str()));
    EXPECT_EQ(std::vector<std::wstring>({L".doc", L".xls"}), ListItems(clsPolicy.GetAdeExtList()));

    std::vector<LogLine> lines = ReadLog();
    ASSERT_EQ(1u, lines.size());
    // Code 2 is ERROR_FILE_NOT_FOUND, which OpenMutex reports for a name nobody has created. The
    // text must match the logged message letter for letter, spelling included.
    EXPECT_TRUE(LogHas(lines, 'E', "OpenMuext FAILED!!!!!!(" + Narrow(LockName()) + ") ===> ERROR CODE : 2"))
        << lines[0].message;

    // The log was read before this call, so a line it may write does not disturb the count above.
    // Release accepts both a null and an invalid handle, so a caller need not check what it got.
    EXPECT_EQ(nullptr, OpenPolicyLock(0));
    ReleasePolicyLock(NULL);
    ReleasePolicyLock(INVALID_HANDLE_VALUE);
}

TEST_F(PolicyLockTest, LoadGivesTheLockBackExactlyOnceOnEveryPath)
{
    const std::wstring name = LockName();
    // Created without an owner and kept open for the whole test, so that each load finds it.
    CHandle hMutex(CreateMutexW(NULL, FALSE, name.c_str()));
    ASSERT_TRUE(hMutex.Holds());

    std::string valid;
    {
        WritePolicyStore(m_path.c_str(), L".doc", ZED_ADE_STORE_KEY, TRUE);
        valid = ReadBytes(m_path);
    }
    std::string broken = valid;
    broken.back() ^= 1;
    std::string unreachable = valid;
    SetField(&unreachable, SS_OFS_FIRST_BLOCK, 0x90000000);
    std::string emptyBlock = StoreImage("", ZED_ADE_STORE_KEY, SSW_MARK);
    const std::wstring longPath = RepeatedPath(ScratchDir(L"policy_lock_long"), 270, L".dat");

    // The entries point into the strings above, which must stay unchanged until the loop is done.
    struct Path {
        const char* pszLabel;
        const std::string* pImage;  // null: no file
        const wchar_t* pszLoadPath;
        BOOL bLoaded;
    } paths[] = {
        {"loaded", &valid, m_path.c_str(), TRUE},
        {"validation fails", &broken, m_path.c_str(), FALSE},
        {"no file", NULL, m_path.c_str(), FALSE},
        {"block length 0", &emptyBlock, m_path.c_str(), FALSE},
        {"block unreachable, store deleted", &unreachable, m_path.c_str(), FALSE},
        {"default path without a store", NULL, NULL, FALSE},
        {"path too long, no lock taken", &valid, longPath.c_str(), FALSE},
    };
    for (const Path& p : paths) {
        DeleteFileW(m_path.c_str());
        if (p.pImage != NULL) WriteBytes(m_path, *p.pImage);
        // Held once by this thread, the load takes it a second time and must give back just that.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hMutex.Get(), 0)) << p.pszLabel;
        // This thread already owns the mutex, so the load's wait succeeds at once and the 1000 ms
        // are not used up.
        CPolicyFuncsEx clsPolicy;
        EXPECT_EQ(p.bLoaded, clsPolicy.LoadADEPolicy(p.pszLoadPath, 1000)) << p.pszLabel;
        // The ownership count should go from 1 to 2 during the load and back to 1. A second
        // release would bring it to 0 and let the other thread in here; a forgotten one would
        // leave it at 1 after the ReleaseMutex below, and the next probe would time out.
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ProbeMutexFromOtherThread(name.c_str()))
            << p.pszLabel << ": released more than once";
        ReleaseMutex(hMutex.Get());
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ProbeMutexFromOtherThread(name.c_str()))
            << p.pszLabel << ": not released";
    }
    // This covers the failed loads as well: none of them writes a line to the log.
    EXPECT_TRUE(ReadLog().empty()) << "the lock was there every time";
}

}  // namespace
