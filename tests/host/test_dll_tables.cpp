// The built DLL of the test's own width as a loader sees it: its machine, its export
// directory, the DLLs and functions it imports, the systems it declares, and on i386 what
// decides whether Windows calls the guard's frame handler (its version resource:
// test_version.cpp).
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

// The headers of the test's width: PE32 on i386, PE32+ on x64.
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

// What the library and its runtime may import: system DLLs only, and of them only functions
// that Windows XP and Server 2003 (for the 64-bit library, XP x64 and Server 2003 x64)
// export, so that the library loads on every system its OS table describes. Anything newer
// is looked up at run time.
struct SAllowedImports {
    const char* pszDll;
    std::vector<std::string> functions;
};

// The names particular to a width: the unwinder of the exception guard, and the C runtime's
// table of standard streams.
#if defined(_WIN64)
const char UNWIND_FUNCTION[] = "RtlUnwindEx";
const char STDIO_TABLE_FUNCTION[] = "__iob_func";
#else
const char UNWIND_FUNCTION[] = "RtlUnwind";
const char STDIO_TABLE_FUNCTION[] = "_iob";
#endif

const SAllowedImports ALLOWED_IMPORTS[] = {
    {"kernel32.dll",
     {"CloseHandle",
      "CopyFileW",
      "CreateEventW",
      "CreateFileMappingW",
      "CreateFileW",
      "CreateMutexW",
      "DeleteCriticalSection",
      "DeleteFileW",
      "EnterCriticalSection",
      "FileTimeToSystemTime",
      "FlushFileBuffers",
      "FreeLibrary",
      "GetCurrentProcess",
      "GetCurrentProcessId",
      "GetCurrentThreadId",
      "GetDriveTypeW",
      "GetFileAttributesExW",
      "GetFileAttributesW",
      "GetFileInformationByHandle",
      "GetFileSize",
      "GetFileSizeEx",
      "GetFileTime",
      "GetFileType",
      "GetFullPathNameW",
      "GetLastError",
      "GetLocalTime",
      "GetLongPathNameW",
      "GetModuleFileNameW",
      "GetModuleHandleA",
      "GetModuleHandleW",
      "GetPrivateProfileStringW",
      "GetProcAddress",
      "GetProcessHeap",
      "GetSystemInfo",
      "GetSystemDirectoryW",
      "GetSystemTimeAsFileTime",
      "GetSystemWindowsDirectoryW",
      "GetTickCount",
      "GetVersionExW",
      "HeapAlloc",
      "HeapFree",
      "HeapReAlloc",
      "InitializeCriticalSection",
      "LCMapStringW",
      "LeaveCriticalSection",
      "LoadLibraryA",
      "LoadLibraryExW",
      "LoadLibraryW",
      "LocalFree",
      "LockFileEx",
      "MapViewOfFile",
      "MultiByteToWideChar",
      "OpenEventW",
      "OpenFileMappingW",
      "OpenMutexW",
      "OpenProcess",
      "ProcessIdToSessionId",
      "QueryDosDeviceW",
      "ReadFile",
      "ReleaseMutex",
      "ResetEvent",
      "SetEndOfFile",
      "SetEvent",
      "SetFileAttributesW",
      "SetFilePointer",
      "SetFilePointerEx",
      "SetLastError",
      "Sleep",
      "TlsGetValue",
      "UnlockFileEx",
      "UnmapViewOfFile",
      "VirtualProtect",
      "VirtualQuery",
      "WaitForSingleObject",
      "WaitForSingleObjectEx",
      "WideCharToMultiByte",
      "WriteFile",
      "lstrcmpiW",
      UNWIND_FUNCTION}},
    {"advapi32.dll",
     {"AddAccessAllowedAce", "GetSecurityDescriptorSacl", "GetSidSubAuthority", "GetTokenInformation", "InitializeAcl",
      "InitializeSecurityDescriptor", "InitializeSid", "OpenProcessToken", "SetSecurityDescriptorDacl"}},
    {"user32.dll", {"GetSystemMetrics", "wsprintfW"}},
    {"msvcrt.dll", {"_amsg_exit", "_initterm", "_lock",   "_unlock", "_vsnwprintf", "_wcsicmp", "_wcsnicmp",
                    "wcschr",     "abort",     "calloc",  "free",    "fwrite",      "iswspace", "malloc",
                    "memcmp",     "memcpy",    "memmove", "memset",  "realloc",     "strlen",   "strncmp",
                    "vfprintf",   "wcslen",    "wcsncmp", "wcsrchr", "wcsstr",      "wcstol",   STDIO_TABLE_FUNCTION}},
    {"ntdll.dll", {}},
};

// The imported function names of a DLL's descriptor; "#n" for an import by ordinal.
std::vector<std::string> ImportedFunctions(const zedtest::CPeImage& image, const IMAGE_IMPORT_DESCRIPTOR& stDll)
{
    std::vector<std::string> names;
    DWORD rvaThunks = stDll.OriginalFirstThunk != 0 ? stDll.OriginalFirstThunk : stDll.FirstThunk;
    auto pThunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(image.At(rvaThunks));
    for (; pThunk != nullptr && pThunk->u1.AddressOfData != 0; ++pThunk) {
        if (IMAGE_SNAP_BY_ORDINAL(pThunk->u1.Ordinal)) {
            names.push_back("#" + std::to_string(IMAGE_ORDINAL(pThunk->u1.Ordinal)));
        } else {
            auto pByName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image.At(pThunk->u1.AddressOfData));
            names.push_back(pByName != nullptr ? reinterpret_cast<const char*>(pByName->Name) : "<unreadable>");
        }
    }
    return names;
}

// "dll function" for every import of the image that the list does not admit, "dll" for a
// DLL that is not on it; counts the functions it read into *pcFunctions.
std::vector<std::string> ImportsNotAllowed(const zedtest::CPeImage& image, size_t* pcFunctions)
{
    std::vector<std::string> refused;
    *pcFunctions = 0;
    IMAGE_DATA_DIRECTORY dir = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    auto pImport = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.At(dir.VirtualAddress));
    for (; pImport != nullptr && pImport->Name != 0; ++pImport) {
        const std::string dll = Lower(image.At(pImport->Name));
        auto itAllowed = std::find_if(std::begin(ALLOWED_IMPORTS), std::end(ALLOWED_IMPORTS),
                                      [&](const SAllowedImports& a) { return dll == a.pszDll; });
        if (itAllowed == std::end(ALLOWED_IMPORTS)) {
            refused.push_back(dll);
            continue;
        }
        for (const std::string& function : ImportedFunctions(image, *pImport)) {
            ++*pcFunctions;
            if (std::find(itAllowed->functions.begin(), itAllowed->functions.end(), function) ==
                itAllowed->functions.end())
                refused.push_back(dll + " " + function);
        }
    }
    return refused;
}

TEST_F(DllTables, ImportsOnlySystemFunctionsThatWindowsXpHas)
{
    size_t cFunctions = 0;
    EXPECT_EQ(std::vector<std::string>(), ImportsNotAllowed(image, &cFunctions));
    EXPECT_LT(20u, cFunctions) << "the import table was read";

    // The same check on this test program, which links the thread library as the DLL once
    // did: it finds what made the DLL fail to load on Windows XP.
    zedtest::CPeImage program;
    ASSERT_TRUE(program.LoadFile(zedtest::BinDir() + L"\\host_tests.exe"));
    std::vector<std::string> programRefused = ImportsNotAllowed(program, &cFunctions);
    EXPECT_NE(programRefused.end(),
              std::find(programRefused.begin(), programRefused.end(), "kernel32.dll GetTickCount64"));
}

// The loader of an older system refuses an image that asks for a newer one. The import
// list above is Windows XP's, so the header must not ask for more: 5.1 (XP) for i386, 5.2
// (Server 2003 and XP x64, the first x64 systems) for x86-64.
TEST_F(DllTables, DeclaresTheOldestSystemsItLoadsOn)
{
#if defined(_WIN64)
    const WORD wMinor = 2;
#else
    const WORD wMinor = 1;
#endif
    EXPECT_EQ(5, image.MajorOsVersion());
    EXPECT_EQ(wMinor, image.MinorOsVersion());
    EXPECT_EQ(5, image.MajorSubsystemVersion());
    EXPECT_EQ(wMinor, image.MinorSubsystemVersion());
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

}  // namespace
