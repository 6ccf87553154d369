// The copy of the agent's policy store over the library's cache, onto a cache whose
// attributes make Windows refuse a copy (the import hook plays Windows, since Wine copies
// onto such a file).
#include "policy/PolicyCache.h"
#include "support/TestEnv.h"
#include "support/WindowsCopyRules.h"

#include <gtest/gtest.h>

#include <string>

using namespace zedtest;

namespace {

TEST(PolicyCacheCopy, ACacheThatWindowsWouldNotReplaceIsReplaced)
{
    const std::wstring dir = ScratchDir(L"policy_cache_copy");
    const std::wstring master = dir + L"\\master.dat", cache = dir + L"\\cache.dat";
    WriteBytes(master, "the store as the agent wrote it");
    for (DWORD dwAttributes : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                               FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}) {
        SetFileAttributesW(cache.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteBytes(cache, "an older cache");
        ASSERT_TRUE(SetFileAttributesW(cache.c_str(), dwAttributes)) << dwAttributes;
        CWindowsCopyRules clsRules;
        ASSERT_TRUE(clsRules.Installed());
        EXPECT_TRUE(CopyPolicyMaster(master.c_str(), cache.c_str())) << dwAttributes;
        EXPECT_EQ(0, clsRules.Refused()) << dwAttributes;
        EXPECT_EQ("the store as the agent wrote it", ReadBytes(cache)) << dwAttributes;
    }
}

}  // namespace
