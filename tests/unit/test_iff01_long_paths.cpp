// zmrIFF01 with the core linked in, on a platform without long-path support in the
// ordinary path form, as Windows is by default: the import hooks make every ordinary path
// of 260 characters or more fail, which Wine does not do on its own.
#include "support/DrmHeaders.h"
#include "support/ImportHook.h"
#include "support/TestEnv.h"
#include "zeded4ed.h"

#include <gtest/gtest.h>

#include <wchar.h>

#include <string>

using namespace zedtest;

namespace {

bool FailsWithoutLongPathSupport(const wchar_t* pszPath)
{
    return pszPath != NULL && wcslen(pszPath) >= MAX_PATH && wcsncmp(pszPath, L"\\\\?\\", 4) != 0;
}

CImportHook* g_pAttributesHook = NULL;
CImportHook* g_pCreateHook = NULL;

DWORD WINAPI AttributesWithoutLongPaths(const wchar_t* pszPath)
{
    if (FailsWithoutLongPathSupport(pszPath)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_FILE_ATTRIBUTES;
    }
    typedef DWORD(WINAPI * PFN_GET_FILE_ATTRIBUTES)(const wchar_t*);
    return g_pAttributesHook->Original<PFN_GET_FILE_ATTRIBUTES>()(pszPath);
}

HANDLE WINAPI CreateWithoutLongPaths(const wchar_t* pszPath, DWORD dwAccess, DWORD dwShare,
                                     SECURITY_ATTRIBUTES* pAttributes, DWORD dwDisposition, DWORD dwFlags,
                                     HANDLE hTemplate)
{
    if (FailsWithoutLongPathSupport(pszPath)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    typedef HANDLE(WINAPI * PFN_CREATE_FILE)(const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE);
    return g_pCreateHook->Original<PFN_CREATE_FILE>()(pszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags,
                                                      hTemplate);
}

TEST(Iff01LongPaths, AProtectedFileIsSeenAtEveryPathTheLongPathOpenReaches)
{
    AttachLibraryOnce();
    ResetDeRuz();
    const std::wstring dir = ScratchDir(L"iff01_long");
    const std::string header = PadTo(KnownDrmHeaders()[0].bytes, 64);
    const struct {
        size_t cch;
        bool bProtected;
        int nExpected;
    } cases[] = {
        {259, true, 1},   // the ordinary form works
        {260, true, 1},   // the shortest that it does not reach
        {300, true, 1},   // a deep attachment folder
        {515, true, 1},   // the longest that the prefixed form holds
        {516, true, 0},   // beyond it, neither the test nor the open is retried
        {300, false, 0},  // reached, but no header
    };
    for (const auto& c : cases) {
        const std::wstring folder = dir + L"\\" + std::to_wstring(c.cch) + (c.bProtected ? L"p" : L"n");
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
        const std::wstring path = RepeatedPath(folder, c.cch, L".doc");
        ASSERT_EQ(c.cch, path.size());
        WriteBytes(Literal(path), c.bProtected ? header : std::string(64, 'p'));

        int nResult;
        {
            CImportHook clsAttributes("GetFileAttributesW", reinterpret_cast<void*>(AttributesWithoutLongPaths));
            CImportHook clsCreate("CreateFileW", reinterpret_cast<void*>(CreateWithoutLongPaths));
            ASSERT_TRUE(clsAttributes.Installed() && clsCreate.Installed());
            g_pAttributesHook = &clsAttributes;
            g_pCreateHook = &clsCreate;
            // The ordinary form fails as it would without long-path support.
            EXPECT_EQ(c.cch >= MAX_PATH, GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) << c.cch;
            nResult = zmrIFF01(path.c_str());
            g_pAttributesHook = NULL;
            g_pCreateHook = NULL;
        }
        EXPECT_EQ(c.nExpected, nResult) << c.cch << (c.bProtected ? " protected" : " plain");
    }
    ResetDeRuz();
}

}  // namespace
