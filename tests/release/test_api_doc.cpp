// The add-in developers' document against the public header: its status table names
// every code of zeded4ed.h with the header's value, and no other, each with the meaning
// that zedctl prints; the administrators' table holds the same codes.
// ZED_API_DOC and ZED_ADMIN_DOC are the documents' paths as this program sees them.
#include "DocTables.h"
#include "StatusText.h"
#include "common/DeRuzPath.h"
#include "support/TestEnv.h"
#include "zeded4ed.h"

#include "ZedVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace {

const std::pair<const char*, unsigned long> g_aCodes[] = {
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

zeddoc::CDocTables TablesOf(const wchar_t* pszPath)
{
    std::string text = zedtest::ReadBytes(pszPath);
    EXPECT_FALSE(text.empty()) << "cannot read " << zedtest::Narrow(pszPath);
    return zeddoc::CDocTables(text);
}

// A cell as plain text: the code spans' backticks dropped.
std::string PlainText(std::string cell)
{
    cell.erase(std::remove(cell.begin(), cell.end(), '`'), cell.end());
    return cell;
}

// Every code, in the header's order, under its name and value, in both documents' tables.
TEST(ApiDoc, StatusTablesHoldThePublicHeadersCodes)
{
    const struct {
        const wchar_t* pszDoc;
        const char* pszHeader;
    } aDocs[] = {{ZED_API_DOC, "Name"}, {ZED_ADMIN_DOC, "Status"}};
    for (const auto& doc : aDocs) {
        SCOPED_TRACE(zedtest::Narrow(doc.pszDoc));
        zeddoc::CDocTables clsTables = TablesOf(doc.pszDoc);
        const std::vector<zeddoc::Row>& rows = clsTables.Table(doc.pszHeader);
        ASSERT_EQ(std::size(g_aCodes), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            ASSERT_GE(rows[i].size(), 2u) << "row " << i;
            EXPECT_EQ(g_aCodes[i].first, PlainText(rows[i][0])) << "row " << i;
            EXPECT_EQ(g_aCodes[i].second, zeddoc::Number(rows[i][1])) << g_aCodes[i].first;
        }
    }
}

// The documented meaning of each code is the text zedctl prints for it, word for word, and
// zedctl names each code as the header does.
TEST(ApiDoc, StatusMeaningsAreTheTextsZedctlPrints)
{
    zeddoc::CDocTables clsTables = TablesOf(ZED_API_DOC);
    wchar_t szDeRuzDir[MAX_PATH];
    ASSERT_TRUE(GetDeRuzDirectory(szDeRuzDir));
    const std::string documentedDir = "C:\\Windows\\deruz";
    for (const auto& code : g_aCodes) {
        EXPECT_EQ(code.first, zedtest::Narrow(StatusName(code.second)));
        std::string meaning = PlainText(zeddoc::RowOf(clsTables, "Name", code.first, 3)[2]);
        size_t at = meaning.find(documentedDir);
        if (at != std::string::npos) meaning.replace(at, documentedDir.size(), zedtest::Narrow(szDeRuzDir));
        EXPECT_EQ(zedtest::Narrow(StatusMeaning(code.second)), meaning) << code.first;
    }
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
