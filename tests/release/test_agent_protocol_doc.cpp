// The agent integrators' document against the contract header: every name, access right,
// offset, stride and file name in the document's tables is the value the library uses.
// ZED_AGENT_PROTOCOL_DOC is the document's path as this program sees it.
#include "ZedDllBinding.h"
#include "agent/AgentContract.h"
#include "DocTables.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using zeddoc::CDocTables;
using zeddoc::CodeSpans;
using zeddoc::Number;
using zeddoc::Row;

class AgentProtocolDoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string text = zedtest::ReadBytes(ZED_AGENT_PROTOCOL_DOC);
        ASSERT_FALSE(text.empty()) << "cannot read " << zedtest::Narrow(ZED_AGENT_PROTOCOL_DOC);
        tables = std::make_unique<CDocTables>(text);
    }

    const Row& RowOf(const std::string& header, const std::string& key, size_t cCells)
    {
        return zeddoc::RowOf(*tables, header, key, cCells);
    }

    std::unique_ptr<CDocTables> tables;
};

std::string N(const wchar_t* psz) { return zedtest::Narrow(psz); }

TEST_F(AgentProtocolDoc, ObjectsHaveTheNamesAndAccessRightsOfTheContract)
{
    struct Opened {
        const char* pszRow;
        const wchar_t* pszName;
        DWORD dwAccess;
    };
    const Opened aOpened[] = {
        {"request event", AGENT_REQUEST_EVENT_NAME, AGENT_REQUEST_EVENT_ACCESS},
        {"request mutex", AGENT_REQUEST_MUTEX_NAME, AGENT_REQUEST_MUTEX_ACCESS},
        {"request area", AGENT_REQUEST_AREA_NAME, AGENT_REQUEST_AREA_ACCESS},
    };
    for (const Opened& o : aOpened) {
        const Row& row = RowOf("Object", o.pszRow, 4);
        EXPECT_EQ(std::vector<std::string>{N(o.pszName)}, CodeSpans(row[1])) << o.pszRow;
        EXPECT_EQ(o.dwAccess, Number(row[3])) << o.pszRow;
    }

    // Names made from a format: the format, then what fills its text.
    struct Formatted {
        const char* pszRow;
        std::vector<std::string> spans;
    };
    const Formatted aFormatted[] = {
        {"reply event", {N(AGENT_REPLY_EVENT_FORMAT), N(AGENT_REPLY_EVENT_PREFIX)}},
        {"file-in-use event", {N(FILE_IN_USE_EVENT_FORMAT)}},
        {"policy lock", {N(POLICY_LOCK_NAME_FORMAT), N(POLICY_LOCK_NAME_TEXT)}},
    };
    for (const Formatted& f : aFormatted) EXPECT_EQ(f.spans, CodeSpans(RowOf("Object", f.pszRow, 2)[1])) << f.pszRow;

    EXPECT_EQ(std::size(aOpened) + std::size(aFormatted), tables->Table("Object").size());
}

TEST_F(AgentProtocolDoc, AreaPropertiesAreTheContractsValues)
{
    const std::pair<const char*, DWORD> aProperties[] = {
        {"bytes the library maps", ENC_AREA_BYTES},
        {"slots", ENC_SLOT_COUNT},
        {"free slot state", ENC_SLOT_FREE},
        {"claimed slot state", ENC_SLOT_CLAIMED},
        {"longest target path, characters", ENC_TARGET_PATH_MAX_CHARS},
        {"longest reply event and host name, characters", ENC_SLOT_TEXT_MAX_CHARS},
        {"reply wait, milliseconds", AGENT_REPLY_WAIT_MS},
        {"free slot wait, milliseconds", AGENT_FREE_SLOT_WAIT_MS},
    };
    for (const auto& p : aProperties) EXPECT_EQ(p.second, Number(RowOf("Property", p.first, 2)[1])) << p.first;
    EXPECT_EQ(std::size(aProperties), tables->Table("Property").size());
}

TEST_F(AgentProtocolDoc, AreaFieldsHaveTheContractsOffsetsAndStrides)
{
    const std::pair<const char*, SEncAreaField> aFields[] = {
        {"dwaSlotState", ENC_FIELD_SLOT_STATE},   {"dwaSlotStatus", ENC_FIELD_SLOT_STATUS},
        {"wszaTargetPath", ENC_FIELD_TARGET_PATH}, {"wszaReplyEvent", ENC_FIELD_REPLY_EVENT},
        {"wszaSlotExtra", ENC_FIELD_SLOT_EXTRA},   {"wszaHostProcess", ENC_FIELD_HOST_PROCESS},
    };
    for (const auto& f : aFields) {
        const Row& row = RowOf("Field", f.first, 5);
        EXPECT_EQ(f.second.dwOffset, Number(row[1])) << f.first;
        EXPECT_EQ(f.second.cbStride, Number(row[2])) << f.first;
        EXPECT_EQ(f.second.cElements, Number(row[3])) << f.first;
        EXPECT_EQ(f.second.cbElement, Number(row[4])) << f.first;
    }
    EXPECT_EQ(std::size(aFields), tables->Table("Field").size());
}

TEST_F(AgentProtocolDoc, FilesAreTheContractsInTheirFolders)
{
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const wchar_t* pszFile : AGENT_PROGRAM_FILES) wanted.push_back({N(pszFile), "deruz"});
    wanted.push_back({N(POLICY_STORE_FILE), "deruz\\" + N(POLICY_STORE_FOLDER)});
    wanted.push_back({N(POLICY_CACHE_FILE), "deruz\\" + N(POLICY_CACHE_FOLDER)});

    std::vector<std::pair<std::string, std::string>> documented;
    for (const Row& row : tables->Table("File")) {
        std::vector<std::string> names = CodeSpans(row[0]);
        std::vector<std::string> folders = row.size() > 1 ? CodeSpans(row[1]) : std::vector<std::string>();
        documented.push_back({names.empty() ? row[0] : names[0], folders.empty() ? "" : folders[0]});
    }
    // In the order the library checks the program files.
    EXPECT_EQ(wanted, documented);
}

TEST_F(AgentProtocolDoc, CompanionLibraryOfThisWidthAndItsEntryPointsInLookUpOrder)
{
    std::string width = std::to_string(sizeof(void*) * 8) + "-bit";
    const Row& row = RowOf("Host width", width, 3);
    EXPECT_EQ(std::vector<std::string>{N(ZED_DLL_FILE_NAME)}, CodeSpans(row[1]));
    EXPECT_EQ(std::vector<std::string>{N(AGENT_COMPANION_DLL)}, CodeSpans(row[2]));

    std::vector<std::string> documented;
    for (const Row& entry : tables->Table("Order")) {
        std::vector<std::string> spans = entry.size() > 1 ? CodeSpans(entry[1]) : std::vector<std::string>();
        documented.push_back(spans.empty() ? "" : spans[0]);
        EXPECT_EQ(documented.size(), Number(entry[0])) << "the order of " << documented.back();
    }
    EXPECT_EQ(std::vector<std::string>(AGENT_COMPANION_ENTRY_NAMES,
                                       AGENT_COMPANION_ENTRY_NAMES + AGENT_COMPANION_ENTRY_COUNT),
              documented);
}

}  // namespace
