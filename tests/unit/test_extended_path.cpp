// The "\\?\" form that the long-path open and the encryption request build: a network path
// in the "\\?\UNC\" form, a path in the form already or in the device form left as it is,
// and a form that does not fit its buffer reported as a failure.
#include "common/ExtendedPath.h"
#include "common/SafeStr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExtendedPath, EachKindOfPathGetsTheFormThatNamesIt)
{
    const struct {
        const wchar_t* pszPath;
        const wchar_t* pszForm;
    } cases[] = {
        {L"C:\\dir\\file.doc", L"\\\\?\\C:\\dir\\file.doc"},
        {L"\\\\server\\share\\dir\\file.doc", L"\\\\?\\UNC\\server\\share\\dir\\file.doc"},
        {L"\\\\?\\C:\\dir\\file.doc", L"\\\\?\\C:\\dir\\file.doc"},
        {L"\\\\?\\UNC\\server\\share\\f", L"\\\\?\\UNC\\server\\share\\f"},
        // The device form keeps its form: it is no network path, and "\\?\" in front of it
        // would name nothing.
        {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
        {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
        {L"\\\\.\\UNC\\server\\share\\f", L"\\\\.\\UNC\\server\\share\\f"},
        // Only the whole prefix marks it.
        {L"\\\\.", L"\\\\?\\UNC\\."},
        {L"\\\\.x\\share", L"\\\\?\\UNC\\.x\\share"},
        {L"\\\\", L"\\\\?\\UNC\\"},
        {L"\\dir\\file.doc", L"\\\\?\\\\dir\\file.doc"},
        {L"", L"\\\\?\\"},
    };
    for (const auto& c : cases) {
        wchar_t szForm[64];
        wmemset(szForm, L'#', 64);
        EXPECT_EQ(S_OK, BuildExtendedLengthPath(szForm, 64, c.pszPath)) << c.pszPath;
        EXPECT_STREQ(c.pszForm, szForm) << c.pszPath;
    }
}

TEST(ExtendedPath, AFormThatDoesNotFitFails)
{
    const std::wstring local = L"C:\\" + std::wstring(20, L'a');          // 23 characters, 27 with the prefix
    const std::wstring network = L"\\\\s\\" + std::wstring(19, L'a');     // 23 characters, 29 in the UNC form
    const std::wstring device = L"\\\\.\\C:\\" + std::wstring(16, L'a');  // 23 characters, as it stands
    const struct {
        const std::wstring* pPath;
        size_t cchBuffer;
        HRESULT hr;
    } cases[] = {
        {&local, 28, S_OK},
        {&local, 27, STRSAFE_E_INSUFFICIENT_BUFFER},
        {&local, 3, STRSAFE_E_INSUFFICIENT_BUFFER},  // not even the prefix
        {&network, 30, S_OK},
        {&network, 29, STRSAFE_E_INSUFFICIENT_BUFFER},
        {&network, 6, STRSAFE_E_INSUFFICIENT_BUFFER},
        {&device, 24, S_OK},
        {&device, 23, STRSAFE_E_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        wchar_t szForm[64];
        EXPECT_EQ(c.hr, BuildExtendedLengthPath(szForm, c.cchBuffer, c.pPath->c_str())) << c.cchBuffer;
        EXPECT_LT(wcslen(szForm), c.cchBuffer) << "the buffer stays terminated";
    }
    wchar_t szForm[8];
    EXPECT_EQ(E_INVALIDARG, BuildExtendedLengthPath(szForm, 8, NULL));
    EXPECT_EQ(E_INVALIDARG, BuildExtendedLengthPath(NULL, 8, L"C:\\a"));
    EXPECT_EQ(E_INVALIDARG, BuildExtendedLengthPath(szForm, 0, L"C:\\a"));
}

TEST(ExtendedPath, OnlyTheFourCharactersMarkTheForm)
{
    EXPECT_TRUE(IsExtendedLengthPath(L"\\\\?\\C:\\a"));
    EXPECT_TRUE(IsExtendedLengthPath(L"\\\\?\\"));
    for (const wchar_t* pszPath : {L"\\\\?", L"\\\\.\\C:\\a", L"\\\\server\\share", L"C:\\a", L"", L"//?/C:/a"})
        EXPECT_FALSE(IsExtendedLengthPath(pszPath)) << pszPath;
    EXPECT_FALSE(IsExtendedLengthPath(NULL));
}

}  // namespace
