// zedctl check: header files told from plain ones.
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zedtest;

namespace {

TEST(Zedctl, CheckTellsHeaderFilesFromPlainOnes)
{
    std::wstring dir = ScratchDir(L"zedctl_check");
    std::wstring drm = dir + L"\\report.doc", plain = dir + L"\\notes.txt", missing = dir + L"\\missing.doc";
    WriteBytes(drm, "<## ZEMRA DRM FILE - VER1.00 ##>" + std::string(40, 'x'));
    WriteBytes(plain, std::string(80, 'p'));

    ProcessResult r = Zedctl(L"check " + Quoted(drm) + L" " + Quoted(plain) + L" " + Quoted(missing));
    EXPECT_EQ(2u, r.dwExitCode) << "the highest code of the three";
    EXPECT_EQ("", r.errors);
    // Paths padded to one column, then the verdict.
    EXPECT_EQ((std::vector<std::string>{Narrow(drm) + "   protected (DRM header)", Narrow(plain) + "    not protected",
                                        Narrow(missing) + "  not found"}),
              Lines(r.output));
}

}  // namespace
