// zedctl os: the library's classification of the system.
#include "support/TestEnv.h"

#include "agent/OsInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

TEST(Zedctl, OsShowsTheLibrarysClassification)
{
    COSInfoEx clsOsInfo;
    clsOsInfo.QueryOSInfo();
    const SOsEditionName& stName = g_staOsEditionNames[clsOsInfo.m_nEdition];
    std::string version = std::to_string(clsOsInfo.m_dwMajorVersion) + "." +
                          std::to_string(clsOsInfo.m_dwMinorVersion) + "." + std::to_string(clsOsInfo.m_dwBuildNumber) +
                          " SP " + std::to_string(clsOsInfo.m_dwServicePackMajor) + "." +
                          std::to_string(clsOsInfo.m_dwServicePackMinor);

    ProcessResult r = Zedctl(L"os");
    EXPECT_EQ(0u, r.dwExitCode);
    EXPECT_EQ("", r.errors);
    EXPECT_EQ((std::vector<std::string>{
                  "edition     " + std::to_string(clsOsInfo.m_nEdition), "short name  " + Narrow(stName.pszShortName),
                  "long name   " + Narrow(stName.pszLongName),
                  std::string("64-bit      ") + (clsOsInfo.m_bIs64Bit ? "yes" : "no"), "version     " + version}),
              Lines(r.output));

    r = Zedctl(L"os extra");
    EXPECT_EQ(64u, r.dwExitCode);
    ExpectOneErrorLine(r, "os extra");
}

}  // namespace
