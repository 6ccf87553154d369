// CIFDrmFileType itself: the code of each header, what is never opened, and the second
// open of a long path.
#include "common/Handles.h"
#include "filetype/DrmFileType.h"
#include "support/DrmHeaders.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>

using namespace zedtest;

namespace {

const std::string ZEMRA_HEADER = "<## ZEMRA DRM FILE - VER1.00 ##>";

int TypeOf(const std::wstring& path)
{
    CIFDrmFileType clsDrmFileType;
    return clsDrmFileType.GetDrmFileType(path.c_str());
}

TEST(DrmFileType, EachHeaderGivesItsCode)
{
    std::wstring file = ScratchDir(L"drmtype_codes") + L"\\sample.doc";
    for (const DrmHeader& h : KnownDrmHeaders()) {
        WriteBytes(file, PadTo(h.bytes, 43));
        EXPECT_EQ(h.nType, TypeOf(file)) << h.pszName;
    }
}

// A named pipe tells whether anybody opened it: its pending connection completes.
TEST(DrmFileType, MailStoreIsNeverOpened)
{
    const struct {
        const wchar_t* pszName;
        bool bOpened;
    } cases[] = {
        {L"\\\\.\\pipe\\zedtest_store.PST", false},
        {L"\\\\.\\pipe\\zedtest_store.pSt", false},
        {L"\\\\.\\pipe\\zedtest_store.pst2", true},  // shows that the probe sees an open
    };
    for (const auto& c : cases) {
        CHandle hPipe(
            CreateNamedPipeW(c.pszName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 64, 64, 0, NULL));
        ASSERT_TRUE(hPipe.Holds()) << Narrow(c.pszName);
        CHandle hConnected(CreateEventW(NULL, TRUE, FALSE, NULL));
        OVERLAPPED stOverlapped = {};
        stOverlapped.hEvent = hConnected.Get();
        ASSERT_FALSE(ConnectNamedPipe(hPipe.Get(), &stOverlapped));
        ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());

        EXPECT_EQ(DRMFT_NONE, TypeOf(c.pszName)) << Narrow(c.pszName);
        EXPECT_EQ(c.bOpened, WaitForSingleObject(hConnected.Get(), 0) == WAIT_OBJECT_0) << Narrow(c.pszName);
        CancelIo(hPipe.Get());
        DWORD cb = 0;
        GetOverlappedResult(hPipe.Get(), &stOverlapped, &cb, TRUE);  // the overlapped block must outlive the wait
    }
}

// A name that ends in a dot exists only in the "\\?\" form: the ordinary form drops the
// dot, so such a file is reachable through the second, prefixed open alone.
TEST(DrmFileType, LongPathThatTheOrdinaryOpenMissesIsReadThroughThePrefixedForm)
{
    std::wstring dir = ScratchDir(L"drmtype_long");
    for (size_t cch : {259u, 260u, 300u, 515u, 516u}) {
        std::wstring path = RepeatedPath(dir, cch, L".doc.");
        WriteBytes(Literal(path), PadTo(ZEMRA_HEADER, 43));
        ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str())) << "the ordinary form must miss it";
        int nExpected = cch >= 260 && cch <= 515 ? DRMFT_ZEMRA : DRMFT_NONE;
        EXPECT_EQ(nExpected, TypeOf(path)) << cch << " characters";
    }
}

TEST(DrmFileType, FailedOpensLeaveTheErrorOfTheOrdinaryOne)
{
    // The ordinary open meets a file held without sharing; the prefixed one finds nothing.
    std::wstring path = RepeatedPath(ScratchDir(L"drmtype_error"), 300, L".doc.");
    std::wstring plain = path.substr(0, path.size() - 1);
    WriteBytes(Literal(plain), PadTo(ZEMRA_HEADER, 43));
    CHandle hHolder(CreateFileW(Literal(plain).c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL));
    ASSERT_TRUE(hHolder.Holds());

    CHandle hSame(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              DRM_OPEN_FLAGS, NULL));
    DWORD dwOrdinaryError = GetLastError();
    ASSERT_FALSE(hSame.Holds());
    ASSERT_NE(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), dwOrdinaryError) << "the two opens must fail differently";

    SetLastError(0);
    EXPECT_EQ(DRMFT_NONE, TypeOf(path));
    EXPECT_EQ(dwOrdinaryError, GetLastError());
}

}  // namespace
