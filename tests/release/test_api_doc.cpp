// The add-in developers' document against the public header: its status table names
// every code of zeded4ed.h with the header's value, and no other.
// ZED_API_DOC is the document's path as this program sees it.
#include "DocTables.h"
#include "support/TestEnv.h"
#include "zeded4ed.h"

#include "ZedVersion.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

namespace {

TEST(ApiDoc, StatusTableHoldsThePublicHeadersCodes)
{
    std::string text = zedtest::ReadBytes(ZED_API_DOC);
    ASSERT_FALSE(text.empty()) << "cannot read " << zedtest::Narrow(ZED_API_DOC);
    zeddoc::CDocTables clsTables(text);

    const std::pair<const char*, unsigned long> aCodes[] = {
        {"IFERR_SUCCESS", IFERR_SUCCESS},
        {"IFERR_AGENT_MISSING", IFERR_AGENT_MISSING},
        {"IFERR_FAILED", IFERR_FAILED},
        {"IFERR_ENCRYPT_FAILED", IFERR_ENCRYPT_FAILED},
        {"IFERR_FILE_NOT_FOUND", IFERR_FILE_NOT_FOUND},
        {"IFERR_INVALID_PARAM", IFERR_INVALID_PARAM},
        {"IFERR_EXPIRED", IFERR_EXPIRED},
        {"IFERR_NO_EXTENSION", IFERR_NO_EXTENSION},
        {"IFERR_NOT_TARGET", IFERR_NOT_TARGET},
        {"IFERR_POLICY_UNAVAILABLE", IFERR_POLICY_UNAVAILABLE},
    };
    for (const auto& code : aCodes)
        EXPECT_EQ(code.second, zeddoc::Number(zeddoc::RowOf(clsTables, "Name", code.first, 2)[1])) << code.first;
    EXPECT_EQ(std::size(aCodes), clsTables.Table("Name").size());
}

// The header's version is the project's, which the DLLs' version resources and the
// package's name carry.
TEST(ApiDoc, PublicHeaderCarriesTheProjectsVersion)
{
    EXPECT_STREQ(ZED_VERSION_TEXT, ZEDED4ED_VERSION_TEXT);
    EXPECT_EQ(ZED_VERSION_MAJOR, ZEDED4ED_VERSION_MAJOR);
    EXPECT_EQ(ZED_VERSION_MINOR, ZEDED4ED_VERSION_MINOR);
    EXPECT_EQ(ZED_VERSION_PATCH, ZEDED4ED_VERSION_PATCH);
    EXPECT_EQ(ZED_VERSION_MAJOR * 10000 + ZED_VERSION_MINOR * 100 + ZED_VERSION_PATCH, ZEDED4ED_VERSION);
}

}  // namespace
