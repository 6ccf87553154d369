// The agent integrators' document against the code: every name, access right, offset,
// stride and file name in the document's tables is the value the library uses, and so are
// the header signatures, the default shared values, what follows from them (the key-check
// mark, the lock name, a whole example store) and the access lists it tells agents to give.
// ZED_AGENT_PROTOCOL_DOC is the document's path as this program sees it.
#include "ZedDllBinding.h"
#include "agent/AgentContract.h"
#include "agent/CompanionLibrary.h"
#include "DocTables.h"
#include "filetype/DrmFileType.h"
#include "policy/PolicyFuncs.h"
#include "policy/PolicyLock.h"
#include "store/Blowfish.h"
#include "store/SecureStore.h"
#include "store/SecureStoreWriter.h"
#include "support/DrmHeaders.h"
#include "support/ObjectSecurity.h"
#include "support/TestEnv.h"

#include "SharedValues.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <type_traits>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using zeddoc::CDocTables;
using zeddoc::CodeSpans;
using zeddoc::Number;
using zeddoc::Row;

// Parses the document anew for each test. Tests look a row up by the first header cell and the
// row's key, compare its cells with the library's constants, and in most cases compare the row
// count too, so that a row added on one side alone is noticed.
class AgentProtocolDoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string text = zedtest::ReadBytes(ZED_AGENT_PROTOCOL_DOC);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use tables
        // without a null check.
        ASSERT_FALSE(text.empty()) << "cannot read " << zedtest::Narrow(ZED_AGENT_PROTOCOL_DOC);
        tables = std::make_unique<CDocTables>(text);
    }

    // Pass a cCells above the highest index that is read: a shorter row is reported and replaced
    // by empty cells, and the comparisons then fail instead of reading past its end.
    const Row& RowOf(const std::string& header, const std::string& key, size_t cCells)
    {
        return zeddoc::RowOf(*tables, header, key, cCells);
    }

    std::unique_ptr<CDocTables> tables;
};

std::string N(const wchar_t* psz)
{
    return zedtest::Narrow(psz);
}

// Bytes written as hexadecimal pairs separated by spaces ("AA 9C 00"); empty when the text
// is not of that form.
std::string HexPairs(const std::string& text)
{
    std::string bytes;
    std::istringstream pairs(text);
    std::string pair;
    while (pairs >> pair) {
        // One item that is not two hexadecimal digits rejects the whole text, so "AA 9C 0" gives
        // an empty result and not two bytes.
        if (pair.size() != 2 || !isxdigit(static_cast<unsigned char>(pair[0])) ||
            !isxdigit(static_cast<unsigned char>(pair[1])))
            return "";
        bytes.push_back(static_cast<char>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
    return bytes;
}

std::string HexOf(const std::string& bytes)
{
    std::string text;
    char sz[4];
    // Unsigned bytes, so that 0x9C prints as "9C" and is not sign-extended to "FFFFFF9C".
    for (unsigned char b : bytes) {
        // The space goes before every pair but the first; with it a pair needs three characters
        // and the terminating zero, which fills sz.
        snprintf(sz, sizeof(sz), "%s%02X", text.empty() ? "" : " ", b);
        text += sz;
    }
    return text;
}

// A cell's bytes: its code spans one after the other, each as hexadecimal pairs or as the
// ASCII text it shows.
std::string SpanBytes(const std::string& cell)
{
    std::string bytes;
    for (const std::string& span : CodeSpans(cell)) {
        std::string hex = HexPairs(span);
        // An empty result from HexPairs means the span is plain text. The spans `AA 9C` and `xyz`
        // together give five bytes. A text that happens to look like pairs, such as `AB`, is taken
        // as hexadecimal.
        bytes += hex.empty() ? span : hex;
    }
    return bytes;
}

// Checks the "Object" table in two groups: objects with a fixed name and an access mask, and
// objects whose name is built from a format.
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
        // Comparing the whole list also requires that the cell has exactly one code span.
        EXPECT_EQ(std::vector<std::string>{N(o.pszName)}, CodeSpans(row[1])) << o.pszRow;
        EXPECT_EQ(o.dwAccess, Number(row[3])) << o.pszRow;
    }

    // Names made from a format: the format, then what fills its text.
    struct Formatted {
        const char* pszRow;
        std::vector<std::string> spans;
    };
    // The order of the spans matters: the reply event's cell must show the format first and the
    // prefix second.
    const Formatted aFormatted[] = {
        {"reply event", {N(AGENT_REPLY_EVENT_FORMAT), N(AGENT_REPLY_EVENT_PREFIX)}},
        {"file-in-use event", {N(FILE_IN_USE_EVENT_FORMAT)}},
        {"policy lock", {N(POLICY_LOCK_NAME_FORMAT), N(POLICY_LOCK_NAME_TEXT)}},
    };
    for (const Formatted& f : aFormatted) EXPECT_EQ(f.spans, CodeSpans(RowOf("Object", f.pszRow, 2)[1])) << f.pszRow;

    // The lookups above find missing rows; this count finds rows that no entry here covers. The
    // two groups make six.
    EXPECT_EQ(std::size(aOpened) + std::size(aFormatted), tables->Table("Object").size());
}

// The keys are the exact text of the first cells, so rewording a property in the document means
// changing it here too.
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
    // Number accepts decimal and 0x notation, so the document may write a value either way.
    for (const auto& p : aProperties) EXPECT_EQ(p.second, Number(RowOf("Property", p.first, 2)[1])) << p.first;
    EXPECT_EQ(std::size(aProperties), tables->Table("Property").size());
}

TEST_F(AgentProtocolDoc, AreaFieldsHaveTheContractsOffsetsAndStrides)
{
    const std::pair<const char*, SEncAreaField> aFields[] = {
        {"dwaSlotState", ENC_FIELD_SLOT_STATE},    {"dwaSlotStatus", ENC_FIELD_SLOT_STATUS},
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

TEST_F(AgentProtocolDoc, FilesAreTheContractsInTheirFoldersAndOnlyTheProgramFilesAreTested)
{
    struct SFile {
        std::string name, folder, tested;
    };
    std::vector<SFile> wanted;
    int nOrder = 0;
    for (const wchar_t* pszFile : AGENT_PROGRAM_FILES)
        wanted.push_back({N(pszFile), "deruz", std::to_string(++nOrder)});
    wanted.push_back({N(POLICY_STORE_FILE), "deruz\\" + N(POLICY_STORE_FOLDER), "no"});
    wanted.push_back({N(POLICY_CACHE_FILE), "deruz\\" + N(POLICY_CACHE_FOLDER), "no"});

    const std::vector<Row>& rows = tables->Table("File");
    ASSERT_EQ(wanted.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        ASSERT_GE(row.size(), 3u) << "row " << i;
        std::vector<std::string> names = CodeSpans(row[0]);
        std::vector<std::string> folders = CodeSpans(row[1]);
        std::vector<std::string> tested = CodeSpans(row[2]);
        // In the order the library tests the program files.
        EXPECT_EQ(wanted[i].name, names.empty() ? row[0] : names[0]) << "row " << i;
        EXPECT_EQ(wanted[i].folder, folders.empty() ? "" : folders[0]) << wanted[i].name;
        EXPECT_EQ(wanted[i].tested, tested.empty() ? row[2] : tested[0]) << wanted[i].name;
    }
}

// The signatures, byte by byte, are the ones the recognition knows, in its order; each
// matches at its offset with every one of its bytes, and no byte fewer.
TEST_F(AgentProtocolDoc, SignaturesAreTheRecognisedHeadersByteByByte)
{
    const std::vector<zedtest::DrmHeader>& known = zedtest::KnownDrmHeaders();
    const std::vector<Row>& rows = tables->Table("Signature");
    // Fatal, because each row is compared with the known header at the same index.
    ASSERT_EQ(known.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        ASSERT_GE(row.size(), 4u) << "row " << i;
        // The first column counts from 1 while the index counts from 0.
        EXPECT_EQ(i + 1, Number(row[0]));
        unsigned long dwOffset = Number(row[1]);
        std::string bytes = SpanBytes(row[2]);
        EXPECT_EQ(known[i].bytes, bytes) << known[i].pszName << ": " << HexOf(bytes);
        EXPECT_EQ(bytes.size(), Number(row[3])) << known[i].pszName;
        // Keeps the replacement and the changed byte below inside the header buffer; a wrong
        // offset in the document stops the test here.
        ASSERT_LE(dwOffset + bytes.size(), DRM_HEADER_BYTES) << known[i].pszName;

        // The filler is not zero, so a zero byte of a signature has to come from the row and
        // cannot be supplied by the background.
        std::string header(DRM_HEADER_BYTES, '\x5A');
        header.replace(dwOffset, bytes.size(), bytes);
        EXPECT_EQ(known[i].nType, MatchDrmSignature(reinterpret_cast<const BYTE*>(header.data()))) << known[i].pszName;
        // Flips one bit of the signature's last byte. If the header is still recognised, the
        // library compares fewer bytes than the document lists.
        header[dwOffset + bytes.size() - 1] ^= 0x01;
        EXPECT_EQ(DRMFT_NONE, MatchDrmSignature(reinterpret_cast<const BYTE*>(header.data()))) << known[i].pszName;
    }
}

// The test tree is built with the default shared values, as make test builds it.
TEST_F(AgentProtocolDoc, DefaultSharedValuesAndWhatFollowsFromThem)
{
    std::string storeKey = ZED_ADE_STORE_KEY;
    // The key is two pieces joined. The lengths are given explicitly, so each piece contributes
    // exactly its counted bytes and does not rely on a terminating zero.
    std::string lockKey = std::string(ZED_LOCK_NAME_KEY_FIRST, ZED_LOCK_NAME_KEY_PIECE_BYTES) +
                          std::string(ZED_LOCK_NAME_KEY_SECOND, ZED_LOCK_NAME_KEY_PIECE_BYTES);
    std::string checkValue(ZED_STORE_CHECK_VALUE, ZED_STORE_CHECK_VALUE_BYTES);

    BlowfishContext stCtx;
    BlowfishSetKey(&stCtx, storeKey.data(), static_cast<int32_t>(storeKey.size()));
    std::string mark(BLOWFISH_BLOCK_SIZE, '\0');
    // The mark is the check value encrypted as a single Blowfish block with the store key. One
    // block is 8 bytes, so the check value must supply at least that many.
    BlowfishEncryptBuffer(&stCtx, reinterpret_cast<const uint8_t*>(checkValue.data()),
                          reinterpret_cast<uint8_t*>(&mark[0]), BLOWFISH_BLOCK_SIZE);

    wchar_t szLockName[OBJECT_NAME_CCH];
    ASSERT_TRUE(GetPolicyLockName(szLockName));

    struct SValue {
        const char* pszRow;
        std::string bytes;
        bool bHex;  // the document writes it as hexadecimal pairs
    };
    // Fills the expected value and length of each row; the mark and the lock name are computed
    // above from the defaults, so changing a default changes them too.
    const SValue aValues[] = {
        {"store key", storeKey, false},
        {"lock-name key", lockKey, false},
        {"key-check value", checkValue, false},
        {"key-check mark", mark, true},
        {"policy lock name", N(szLockName), false},
    };
    for (const SValue& v : aValues) {
        const Row& row = RowOf("Shared value", v.pszRow, 4);
        std::vector<std::string> spans = CodeSpans(row[2]);
        // Fatal, because spans[0] is read next.
        ASSERT_EQ(1u, spans.size()) << v.pszRow;
        EXPECT_EQ(v.bHex ? HexOf(v.bytes) : v.bytes, spans[0]) << v.pszRow;
        // The length column counts bytes, not characters shown: the mark is written as 23
        // characters but its length is 8.
        EXPECT_EQ(v.bytes.size(), Number(row[3])) << v.pszRow;
    }
    // The settings are the names the build takes.
    const std::pair<const char*, const char*> aSettings[] = {
        {"store key", "ZED_ADE_STORE_KEY"},
        {"lock-name key", "ZED_LOCK_NAME_KEY"},
        {"key-check value", "ZED_STORE_CHECK_VALUE"},
    };
    // The lock-name key is one setting here, although the code holds it as two pieces.
    for (const auto& setting : aSettings)
        EXPECT_EQ(std::vector<std::string>{setting.second}, CodeSpans(RowOf("Shared value", setting.first, 2)[1]));
    EXPECT_EQ(std::size(aValues), tables->Table("Shared value").size());
}

// The example store of the document is, byte for byte, the store the agent stand-in and
// zedctl write for that policy with the default values, and the library reads it.
TEST_F(AgentProtocolDoc, ExampleStoreIsTheStoreTheCodeWrites)
{
    // Reads the document again, because the fixture keeps only its tables and the example is a
    // code block.
    std::vector<std::string> lines =
        zeddoc::CodeBlockAfter(zedtest::ReadBytes(ZED_AGENT_PROTOCOL_DOC), "### Writing a store from this document");
    ASSERT_FALSE(lines.empty()) << "no example store";
    std::string documented;
    for (const std::string& line : lines) {
        // A line is an offset, two spaces and then the bytes. The first double space splits it, so
        // the offset itself must not contain one.
        size_t gap = line.find("  ");
        ASSERT_NE(std::string::npos, gap) << line;
        // The offset is hexadecimal and must equal the number of bytes collected so far: after a
        // first line of 16 bytes the next one starts with 10. A skipped or repeated line shows up
        // here.
        EXPECT_EQ(documented.size(), std::strtoul(line.substr(0, gap).c_str(), nullptr, 16)) << line;
        std::string bytes = HexPairs(line.substr(gap + 2));
        // HexPairs gives nothing for a malformed line, so a text column after the bytes would fail
        // here.
        EXPECT_FALSE(bytes.empty()) << line;
        documented += bytes;
    }

    // The size passed on below is that of the array and so includes the terminating zero: 11
    // characters of 2 bytes, 22 in all.
    const wchar_t szPolicy[] = L".DOC;.PDF;";
    wchar_t szHeaderText[SECURE_STORE_HEADER_TEXT_CCH];
    CPolicyFuncsEx::FormatAdeHeaderText(szHeaderText);
    // The size depends on the flags, so this call and ComposeSecureStore must get the same ones.
    DWORD cbStore = GetSecureStoreSize(sizeof(szPolicy), SSW_ENCRYPT | SSW_MARK);
    std::string composed(cbStore, '\0');
    ASSERT_TRUE(ComposeSecureStore(szHeaderText, ZED_ADE_STORE_KEY, SSW_ENCRYPT | SSW_MARK, szPolicy, sizeof(szPolicy),
                                   reinterpret_cast<BYTE*>(&composed[0]), cbStore));
    // Compared as hexadecimal text, so a failure prints readable bytes.
    EXPECT_EQ(HexOf(composed), HexOf(documented));
}

// The access lists that the document gives agents grant users exactly the rights of the
// row and nothing that would let them change or take over the object.
TEST_F(AgentProtocolDoc, AgentObjectAccessListsGrantUsersOnlyTheDocumentedRights)
{
    const char* apszRows[] = {"request event", "request mutex", "request area"};
    // The well-known SIDs of Authenticated Users, Local System and the Administrators group, in
    // this order; no other account may appear in the lists.
    std::vector<BYTE> sidUsers = zedtest::SidOf(L"S-1-5-11");
    std::vector<BYTE> sidSystem = zedtest::SidOf(L"S-1-5-18");
    std::vector<BYTE> sidAdmins = zedtest::SidOf(L"S-1-5-32-544");
    for (const char* pszRow : apszRows) {
        const Row& row = RowOf("Agent object", pszRow, 3);
        std::vector<std::string> rights = CodeSpans(row[1]);
        std::vector<std::string> sddl = CodeSpans(row[2]);
        ASSERT_FALSE(rights.empty()) << pszRow;
        ASSERT_EQ(1u, sddl.size()) << pszRow;
        // The mask is the last code span of the cell, after any named rights. Number reads the
        // first span it finds, so this one is wrapped in backticks again and passed alone.
        DWORD dwRights = Number("`" + rights.back() + "`");

        PSECURITY_DESCRIPTOR pSd = NULL;
        // Widens character by character, which is enough for the ASCII of a security descriptor
        // string.
        std::wstring wsddl(sddl[0].begin(), sddl[0].end());
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wsddl.c_str(), SDDL_REVISION_1, &pSd, NULL))
            << pszRow << ": " << sddl[0];
        // pDacl and pAce below point into this descriptor, so it must stay allocated until the
        // loop over the entries ends.
        zedtest::LocalBlock blkSd(pSd);
        BOOL bPresent = FALSE, bDefaulted = FALSE;
        PACL pDacl = NULL;
        ASSERT_TRUE(GetSecurityDescriptorDacl(pSd, &bPresent, &pDacl, &bDefaulted));
        // A descriptor without a DACL, or with a null one, gives everyone full access, so it must
        // fail here and not pass as a list without entries.
        ASSERT_TRUE(bPresent && pDacl != NULL) << pszRow;
        int cUsers = 0;
        for (DWORD i = 0; i < pDacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* pAce = NULL;
            ASSERT_TRUE(GetAce(pDacl, i, reinterpret_cast<void**>(&pAce)));
            // Checked before Mask and SidStart are used, because other entry types can have a
            // different layout.
            ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, pAce->Header.AceType) << pszRow;
            // The SID is stored in place, beginning at SidStart, so its address serves as the
            // PSID.
            PSID pSid = &pAce->SidStart;
            if (EqualSid(pSid, sidUsers.data())) {
                ++cUsers;
                EXPECT_EQ(dwRights, pAce->Mask) << pszRow;
                // Independent of the row: it fails even when the documented mask itself contains
                // one of these rights.
                EXPECT_EQ(0u, pAce->Mask & (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL)) << pszRow;
            } else {
                // For these two accounts only the identity is checked, not how much they are
                // granted.
                EXPECT_TRUE(EqualSid(pSid, sidSystem.data()) || EqualSid(pSid, sidAdmins.data()))
                    << pszRow << ": a grant to another account";
            }
        }
        // Exactly one entry: none would leave users without access, and rights spread over several
        // would not be seen as one mask.
        EXPECT_EQ(1, cUsers) << pszRow;
    }
    EXPECT_EQ(std::size(apszRows), tables->Table("Agent object").size());
}

TEST_F(AgentProtocolDoc, CompanionLibraryOfThisWidthAndItsEntryPointsInLookUpOrder)
{
    // 8-byte pointers give "64-bit", 4-byte ones "32-bit". A build checks only the row of its own
    // width, so both builds have to run to cover both rows.
    std::string width = std::to_string(sizeof(void*) * 8) + "-bit";
    const Row& row = RowOf("Host width", width, 3);
    EXPECT_EQ(std::vector<std::string>{N(ZED_DLL_FILE_NAME)}, CodeSpans(row[1]));
    EXPECT_EQ(std::vector<std::string>{N(AGENT_COMPANION_DLL)}, CodeSpans(row[2]));

    std::vector<std::string> documented;
    for (const Row& entry : tables->Table("Order")) {
        // A row without a second cell or a code span adds an empty name, which keeps the positions
        // right and makes the final comparison fail.
        std::vector<std::string> spans = entry.size() > 1 ? CodeSpans(entry[1]) : std::vector<std::string>();
        documented.push_back(spans.empty() ? "" : spans[0]);
        // The name is already added, so the size is the row's position counted from 1.
        EXPECT_EQ(documented.size(), Number(entry[0])) << "the order of " << documented.back();
    }
    EXPECT_EQ(std::vector<std::string>(AGENT_COMPANION_ENTRY_NAMES,
                                       AGENT_COMPANION_ENTRY_NAMES + AGENT_COMPANION_ENTRY_COUNT),
              documented);
}

// Every entry point has a prototype in the standard calling convention; the two that the
// library calls take what it passes: one 32-bit tick, and nothing. The package's sample
// companion library (ZED_COMPANION_SAMPLE) defines each as the table declares it.
TEST_F(AgentProtocolDoc, CompanionEntryPointsHaveTheirPrototypes)
{
    std::string sample = zedtest::ReadBytes(ZED_COMPANION_SAMPLE);
    ASSERT_FALSE(sample.empty()) << "cannot read " << N(ZED_COMPANION_SAMPLE);
    const std::vector<Row>& rows = tables->Table("Order");
    // Fatal, because the loop reads rows by the index of the entry name.
    ASSERT_EQ(AGENT_COMPANION_ENTRY_COUNT, rows.size());
    for (DWORD i = 0; i < AGENT_COMPANION_ENTRY_COUNT; ++i) {
        std::string name = AGENT_COMPANION_ENTRY_NAMES[i];
        ASSERT_GE(rows[i].size(), 3u) << name;
        std::vector<std::string> spans = CodeSpans(rows[i][2]);
        ASSERT_EQ(1u, spans.size()) << name;
        std::string prototype = spans[0];
        // Position 0 means that the text starts with the return type, the calling convention and
        // the name.
        EXPECT_EQ(0u, prototype.find("void WINAPI " + name + "(")) << prototype;
        std::string arguments = prototype.substr(prototype.find('('));
        ASSERT_FALSE(prototype.empty());
        // The last character, the semicolon, is left out of the search, because a definition has
        // its body there. The rest must occur in the sample exactly, spacing included.
        EXPECT_NE(std::string::npos, sample.find(prototype.substr(0, prototype.size() - 1)))
            << "the sample companion does not define " << prototype;
        // The types through which the library calls them.
        static_assert(std::is_same<PFN_NFPPROC04, void(WINAPI*)(DWORD)>::value, "nfpproc04 takes one DWORD");
        // Checked when the test is compiled: changing a pointer type in the library stops the
        // build until the prototypes here are looked at again.
        static_assert(std::is_same<PFN_NFPPROC05, void(WINAPI*)()>::value, "nfpproc05 takes nothing");
        if (name == "nfpproc04") {
            EXPECT_EQ("(DWORD dwTick);", arguments);
        } else {
            // Covers each name but nfpproc04, including those for which no pointer type is checked
            // above.
            EXPECT_EQ("(void);", arguments) << name;
        }
    }
}

}  // namespace
