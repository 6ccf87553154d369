// zmrIFF01 with the core linked in, on a platform without long-path support in the
// ordinary path form, as Windows is by default: the import hooks make every ordinary path
// of 260 characters or more fail, which Wine does not do on its own.
#include "support/DrmHeaders.h"
#include "support/NoLongPaths.h"
#include "support/TestEnv.h"
#include "zeded4ed.h"

#include <gtest/gtest.h>

#include <wchar.h>

#include <string>

using namespace zedtest;

namespace {

TEST(Iff01LongPaths, AProtectedFileIsSeenAtEveryPathTheLongPathOpenReaches)
{
    AttachLibraryOnce();
    ResetDeRuz();
    const std::wstring dir = ScratchDir(L"iff01_long");
    const std::wstring shareDir = NetworkScratchDir(L"iff01_long");
    ASSERT_FALSE(shareDir.empty()) << "Wine serves no network share from the prefix";
    const std::string header = PadTo(KnownDrmHeaders()[0].bytes, 64);
    const struct {
        size_t cch;
        bool bProtected;
        bool bNetwork;
        int nExpected;
    } cases[] = {
        {259, true, false, 1},   // the ordinary form works
        {260, true, false, 1},   // the shortest that it does not reach
        {300, true, false, 1},   // a deep attachment folder
        {515, true, false, 1},   // the longest that the prefixed form holds
        {516, true, false, 0},   // beyond it, neither the test nor the open is retried
        {300, false, false, 0},  // reached, but no header
        {300, true, true, 1},    // on a network share: reached through "\\?\UNC\"
        {513, true, true, 1},    // the longest network path that the prefixed form holds
        {514, true, true, 0},
    };
    for (const auto& c : cases) {
        const std::wstring folder =
            (c.bNetwork ? shareDir : dir) + L"\\" + std::to_wstring(c.cch) + (c.bProtected ? L"p" : L"n");
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
        const std::wstring path = RepeatedPath(folder, c.cch, L".doc");
        ASSERT_EQ(c.cch, path.size());
        WriteBytes(Literal(path), c.bProtected ? header : std::string(64, 'p'));

        int nResult;
        {
            CNoLongPaths clsNoLongPaths;
            ASSERT_TRUE(clsNoLongPaths.Installed());
            // The ordinary form fails as it would without long-path support.
            EXPECT_EQ(c.cch >= MAX_PATH, GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) << c.cch;
            nResult = zmrIFF01(path.c_str());
        }
        EXPECT_EQ(c.nExpected, nResult) << c.cch << (c.bProtected ? " protected" : " plain")
                                        << (c.bNetwork ? " on a share" : "");
    }
    ResetDeRuz();
}

}  // namespace
