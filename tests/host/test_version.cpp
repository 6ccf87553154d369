// One version everywhere: the version resources of the DLL, zedctl.exe and agent-sim.exe
// (their fixed numbers and their texts) and zedctl --version all give the project's
// version, which the build generates into ZedVersion.h; zedctl also tells its width and
// the DLL it loaded. Both DLLs carry one original name; the tools carry a manifest.
#include "ZedDllBinding.h"
#include "ZedVersion.h"
#include "common/Handles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zedtest::BinDir;
using zedtest::Narrow;

const std::string WIDTH = std::to_string(sizeof(void*) * 8) + "-bit";

// The version resource of a file in the bin folder; empty when it has none.
class CVersionInfo {
public:
    explicit CVersionInfo(const std::wstring& file)
    {
        std::wstring path = BinDir() + L"\\" + file;
        DWORD dwHandle = 0;
        DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
        if (cb == 0) return;
        m_info.resize(cb);
        if (!GetFileVersionInfoW(path.c_str(), 0, cb, m_info.data())) m_info.clear();
    }

    bool Read() const { return !m_info.empty(); }

    std::string Text(const wchar_t* pszKey) const
    {
        void* p = nullptr;
        UINT cch = 0;
        std::wstring sub = std::wstring(L"\\StringFileInfo\\040904B0\\") + pszKey;
        return Read() && VerQueryValueW(m_info.data(), sub.c_str(), &p, &cch) ? Narrow(static_cast<wchar_t*>(p))
                                                                              : std::string();
    }

    const VS_FIXEDFILEINFO* Fixed() const
    {
        void* p = nullptr;
        UINT cb = 0;
        if (!Read() || !VerQueryValueW(m_info.data(), L"\\", &p, &cb) || cb < sizeof(VS_FIXEDFILEINFO)) return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(p);
    }

private:
    std::vector<char> m_info;
};

// The application manifest (resource 1 of type 24) of a program in the bin folder.
std::string Manifest(const std::wstring& file)
{
    CModule clsImage(LoadLibraryExW((BinDir() + L"\\" + file).c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE));
    if (clsImage.Get() == NULL) return std::string();
    HRSRC hResource = FindResourceW(clsImage.Get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL hData = hResource != NULL ? LoadResource(clsImage.Get(), hResource) : NULL;
    const char* pData = hData != NULL ? static_cast<const char*>(LockResource(hData)) : nullptr;
    return pData != nullptr ? std::string(pData, SizeofResource(clsImage.Get(), hResource)) : std::string();
}

// The manifest text with all white space taken out, so that its layout does not matter.
std::string Squeezed(const std::string& text)
{
    std::string out;
    for (char ch : text)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') out += ch;
    return out;
}

const struct SVersionedFile {
    const wchar_t* pszFile;
    const char* pszOriginalName;
    const char* pszInternalName;
    std::string descriptionPart;  // found in FileDescription
    DWORD dwFileType;
} VERSIONED_FILES[] = {
    // One original name for both widths, so that one application-control rule admits both.
    {ZED_DLL_FILE_NAME, "ZEDED4ED.dll", "ZEDED4ED", "(" + WIDTH + ")", VFT_DLL},
    {L"zedctl.exe", "zedctl.exe", "zedctl", "console tool", VFT_APP},
    {L"agent-sim.exe", "agent-sim.exe", "agent-sim", "stand-in", VFT_APP},
};

TEST(VersionResource, FixedNumbersAndTextsAreTheProjectVersionAndNameTheFile)
{
    const DWORD dwMs = MAKELONG(ZED_VERSION_MINOR, ZED_VERSION_MAJOR);
    const DWORD dwLs = MAKELONG(0, ZED_VERSION_PATCH);
    const std::string text = std::to_string(ZED_VERSION_MAJOR) + "." + std::to_string(ZED_VERSION_MINOR) + "." +
                             std::to_string(ZED_VERSION_PATCH) + ".0";
    for (const SVersionedFile& f : VERSIONED_FILES) {
        const std::string label = Narrow(f.pszFile);
        CVersionInfo info(f.pszFile);
        ASSERT_TRUE(info.Read()) << label;
        const VS_FIXEDFILEINFO* pFixed = info.Fixed();
        ASSERT_NE(nullptr, pFixed) << label;
        EXPECT_EQ(dwMs, pFixed->dwFileVersionMS) << label;
        EXPECT_EQ(dwLs, pFixed->dwFileVersionLS) << label;
        EXPECT_EQ(dwMs, pFixed->dwProductVersionMS) << label;
        EXPECT_EQ(dwLs, pFixed->dwProductVersionLS) << label;
        EXPECT_EQ(f.dwFileType, pFixed->dwFileType) << label;

        EXPECT_EQ(text, info.Text(L"FileVersion")) << label;
        EXPECT_EQ(text, info.Text(L"ProductVersion")) << label;
        EXPECT_EQ(f.pszOriginalName, info.Text(L"OriginalFilename")) << label;
        EXPECT_EQ(f.pszInternalName, info.Text(L"InternalName")) << label;
        EXPECT_NE(std::string::npos, info.Text(L"FileDescription").find(f.descriptionPart))
            << label << ": " << info.Text(L"FileDescription");
        EXPECT_FALSE(info.Text(L"ProductName").empty()) << label;
    }
}

TEST(ToolManifest, RunsAsInvokerAndIsLongPathAware)
{
    for (const wchar_t* pszTool : {L"zedctl.exe", L"agent-sim.exe"}) {
        const std::string manifest = Squeezed(Manifest(pszTool));
        EXPECT_NE(std::string::npos, manifest.find("<requestedExecutionLevellevel=\"asInvoker\"")) << Narrow(pszTool);
        EXPECT_NE(std::string::npos, manifest.find("longPathAware>true</")) << Narrow(pszTool);
    }
}

TEST(ZedctlVersion, TellsVersionWidthAndTheDllItLoaded)
{
    const std::string dllPath = Narrow(BinDir() + L"\\" + ZED_DLL_FILE_NAME);
    const std::string wanted =
        "zedctl " ZED_VERSION_TEXT " (" + WIDTH + ")\r\n" + "library " + dllPath + " " ZED_VERSION_TEXT4 "\r\n";
    for (const wchar_t* pszArgs : {L"--version", L"version"}) {
        zedtest::ProcessResult result = zedtest::RunProgramSplit(L"zedctl.exe", pszArgs);
        EXPECT_EQ(0u, result.dwExitCode) << Narrow(pszArgs);
        EXPECT_EQ(wanted, result.output) << Narrow(pszArgs);
        EXPECT_EQ("", result.errors) << Narrow(pszArgs);
    }
}

}  // namespace
