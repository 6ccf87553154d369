// zedctl lockname: the policy lock's name as this build derives it.
#include "support/TestEnv.h"

#include "policy/PolicyLock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

TEST(Zedctl, LocknameIsTheNameThisBuildDerives)
{
    wchar_t szName[OBJECT_NAME_CCH];
    ASSERT_TRUE(GetPolicyLockName(szName));
    for (int i = 0; i < 2; ++i) {
        ProcessResult r = Zedctl(L"lockname");
        EXPECT_EQ(0u, r.dwExitCode);
        EXPECT_EQ("", r.errors);
        EXPECT_EQ((std::vector<std::string>{Narrow(szName)}), Lines(r.output)) << "the same in every process";
    }
}

}  // namespace
