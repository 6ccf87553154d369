// One version everywhere: the DLL's version resource (its fixed numbers and its texts) and
// zedctl --version all give the project's version, which the build generates into
// ZedVersion.h; zedctl also tells its width and the DLL it loaded.
#include "ZedDllBinding.h"
#include "ZedVersion.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zedtest::BinDir;
using zedtest::Narrow;

class VersionResource : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring path = BinDir() + L"\\" + ZED_DLL_FILE_NAME;
        DWORD dwHandle = 0;
        DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
        ASSERT_GT(cb, 0u);
        info.resize(cb);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cb, info.data()));
    }

    std::string Text(const wchar_t* pszKey)
    {
        void* p = nullptr;
        UINT cch = 0;
        std::wstring sub = std::wstring(L"\\StringFileInfo\\040904B0\\") + pszKey;
        return VerQueryValueW(info.data(), sub.c_str(), &p, &cch) ? Narrow(static_cast<wchar_t*>(p)) : std::string();
    }

    std::vector<char> info;
};

TEST_F(VersionResource, FixedNumbersAndTextsAreTheProjectVersion)
{
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cb = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cb));
    ASSERT_GE(cb, sizeof(VS_FIXEDFILEINFO));
    const DWORD dwMs = MAKELONG(ZED_VERSION_MINOR, ZED_VERSION_MAJOR);
    const DWORD dwLs = MAKELONG(0, ZED_VERSION_PATCH);
    EXPECT_EQ(dwMs, pFixed->dwFileVersionMS);
    EXPECT_EQ(dwLs, pFixed->dwFileVersionLS);
    EXPECT_EQ(dwMs, pFixed->dwProductVersionMS);
    EXPECT_EQ(dwLs, pFixed->dwProductVersionLS);

    const std::string text = std::to_string(ZED_VERSION_MAJOR) + "." + std::to_string(ZED_VERSION_MINOR) + "." +
                             std::to_string(ZED_VERSION_PATCH) + ".0";
    EXPECT_EQ(text, Text(L"FileVersion"));
    EXPECT_EQ(text, Text(L"ProductVersion"));
}

TEST(ZedctlVersion, TellsVersionWidthAndTheDllItLoaded)
{
    const std::string dllPath = Narrow(BinDir() + L"\\" + ZED_DLL_FILE_NAME);
    const std::string wanted = "zedctl " ZED_VERSION_TEXT " (" + std::to_string(sizeof(void*) * 8) + "-bit)\r\n" +
                               "library " + dllPath + " " ZED_VERSION_TEXT4 "\r\n";
    for (const wchar_t* pszArgs : {L"--version", L"version"}) {
        zedtest::ProcessResult result = zedtest::RunProgramSplit(L"zedctl.exe", pszArgs);
        EXPECT_EQ(0u, result.dwExitCode) << Narrow(pszArgs);
        EXPECT_EQ(wanted, result.output) << Narrow(pszArgs);
        EXPECT_EQ("", result.errors) << Narrow(pszArgs);
    }
}

}  // namespace
