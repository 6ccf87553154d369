// The built DLL of the test's own width as a loader sees it: its machine, its export
// directory, the DLLs it imports, on i386 what decides whether Windows calls the guard's
// frame handler, and its version resource.
#include "support/PeImage.h"
#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The machine of the test's width.
#if defined(_WIN64)
const WORD OWN_MACHINE = IMAGE_FILE_MACHINE_AMD64;
#else
const WORD OWN_MACHINE = IMAGE_FILE_MACHINE_I386;
#endif

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::wstring DllPath()
{
    return zedtest::BinDir() + L"\\" + ZED_DLL_FILE_NAME;
}

class DllTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(image.LoadFile(DllPath()));
        ASSERT_EQ(OWN_MACHINE, image.Machine());
        ASSERT_EQ(sizeof(void*) == 8, image.IsPe32Plus());
    }
    zedtest::CPeImage image;
};

TEST_F(DllTables, ExportsExactlyTheFiveNamesWithOrdinalsOneToFive)
{
    IMAGE_DATA_DIRECTORY dir = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    auto pExports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image.At(dir.VirtualAddress));
    ASSERT_NE(nullptr, pExports);
    EXPECT_EQ(zedtest::Narrow(ZED_DLL_FILE_NAME), image.At(pExports->Name));
    EXPECT_EQ(1u, pExports->Base);
    ASSERT_EQ(5u, pExports->NumberOfNames);
    ASSERT_EQ(5u, pExports->NumberOfFunctions);

    auto pNames = reinterpret_cast<const DWORD*>(image.At(pExports->AddressOfNames));
    auto pOrdinals = reinterpret_cast<const WORD*>(image.At(pExports->AddressOfNameOrdinals));
    const char* expected[] = {"zmrIFF01", "zmrIFF02", "zmrIFF03", "zmrIFF04", "zmrIFF05"};
    for (DWORD i = 0; i < 5; ++i) {
        EXPECT_STREQ(expected[i], image.At(pNames[i]));
        EXPECT_EQ(i + 1, pOrdinals[i] + pExports->Base) << expected[i];
    }

    // Bound by name at run time, each export lands on the address of its ordinal.
    HMODULE hDll = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(nullptr, hDll);
    for (DWORD i = 0; i < 5; ++i) {
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(hDll, expected[i])),
                  reinterpret_cast<void*>(GetProcAddress(hDll, MAKEINTRESOURCEA(i + 1))));
    }
    FreeLibrary(hDll);
}

TEST_F(DllTables, ImportsSystemDllsOnly)
{
    IMAGE_DATA_DIRECTORY dir = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    auto pImport = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.At(dir.VirtualAddress));
    ASSERT_NE(nullptr, pImport);
    const std::vector<std::string> allowed = {"kernel32.dll", "advapi32.dll", "user32.dll", "msvcrt.dll", "ntdll.dll"};
    std::vector<std::string> imported;
    for (; pImport->Name != 0; ++pImport) imported.push_back(Lower(image.At(pImport->Name)));
    ASSERT_FALSE(imported.empty());
    for (const std::string& name : imported) {
        EXPECT_NE(allowed.end(), std::find(allowed.begin(), allowed.end(), name)) << "imports " << name;
    }
}

#if !defined(_WIN64)
// The i386 guard pushes a frame-based handler at run time. Windows calls a handler of an image
// only when the image does not say NO_SEH and has no safe-handler table, which would have to
// list it; Wine checks neither, so the image itself is checked.
TEST_F(DllTables, LetsWindowsCallTheGuardsFrameHandler)
{
    EXPECT_EQ(0, image.DllCharacteristics() & IMAGE_DLLCHARACTERISTICS_NO_SEH);
    IMAGE_DATA_DIRECTORY dir = image.Directory(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG);
    if (dir.Size == 0) return;  // no load configuration, so no table
    DWORD cbConfig = 0;
    const char* pConfig = image.At(dir.VirtualAddress, sizeof(cbConfig));
    ASSERT_NE(nullptr, pConfig);
    std::memcpy(&cbConfig, pConfig, sizeof(cbConfig));
    if (cbConfig < offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerCount) + sizeof(DWORD)) return;
    IMAGE_LOAD_CONFIG_DIRECTORY32 stConfig;
    pConfig = image.At(dir.VirtualAddress, sizeof(stConfig));
    ASSERT_NE(nullptr, pConfig);
    std::memcpy(&stConfig, pConfig, sizeof(stConfig));
    EXPECT_EQ(0u, stConfig.SEHandlerTable);
    EXPECT_EQ(0u, stConfig.SEHandlerCount);
}
#endif

TEST_F(DllTables, VersionResourceNamesTheOriginalFile)
{
    std::wstring path = DllPath();
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
    ASSERT_GT(cb, 0u);
    std::vector<char> info(cb);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cb, info.data()));
    auto query = [&](const wchar_t* pszKey) {
        void* p = nullptr;
        UINT cch = 0;
        std::wstring sub = std::wstring(L"\\StringFileInfo\\040904B0\\") + pszKey;
        return VerQueryValueW(info.data(), sub.c_str(), &p, &cch) ? std::wstring(static_cast<wchar_t*>(p))
                                                                   : std::wstring();
    };
    EXPECT_EQ(ZED_DLL_FILE_NAME, query(L"OriginalFilename"));
    EXPECT_FALSE(query(L"FileDescription").empty());
    EXPECT_FALSE(query(L"ProductName").empty());
    EXPECT_FALSE(query(L"FileVersion").empty());
}

}  // namespace
