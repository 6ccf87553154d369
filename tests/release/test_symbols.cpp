// The PDBs beside the shipped images: each image's CodeView record names its PDB by file name
// and carries the GUID and age of that PDB's info stream. The faults below show that the
// reader and the comparison see a PDB that is not the image's, or not a PDB at all.
#include "SymbolIds.h"

#include "support/TestEnv.h"
#include "support/ZedDll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace zedtest;

// The shipped images of the test's width and the PDB the linker wrote beside each.
struct SShipped {
    std::wstring image;
    std::string pdb;
};

const SShipped SHIPPED[] = {
    {ZED_DLL_FILE_NAME, Narrow(std::wstring(ZED_DLL_FILE_NAME, wcslen(ZED_DLL_FILE_NAME) - 4)) + ".pdb"},
    {L"zedctl.exe", "zedctl.pdb"},
    {L"agent-sim.exe", "agent-sim.pdb"},
};

std::wstring InBin(const std::wstring& name)
{
    return BinDir() + L"\\" + name;
}

std::string PdbBytes(const SShipped& shipped)
{
    return ReadBytes(InBin(Widen(shipped.pdb)));
}

TEST(Symbols, EveryShippedImageNamesThePdbBesideItWithItsGuidAndAge)
{
    for (const SShipped& shipped : SHIPPED) {
        SCOPED_TRACE(shipped.pdb);
        CPeImage image;
        ASSERT_TRUE(image.LoadFile(InBin(shipped.image)));
        std::string pdb = PdbBytes(shipped);
        EXPECT_EQ("", SymbolMismatch(image, pdb, shipped.pdb));

        SImageDebugInfo stImage;
        ASSERT_TRUE(ReadImageDebugInfo(image, &stImage));
        SPdbInfo stPdb;
        ASSERT_TRUE(ReadPdbInfo(pdb, &stPdb));
        EXPECT_EQ(PDB_INFO_VERSION_VC70, stPdb.dwVersion);
        EXPECT_GE(stPdb.dwAge, 1u);
        const GUID nullGuid = {};
        EXPECT_NE(0, std::memcmp(&nullGuid, &stPdb.guid, sizeof(GUID)));
        // The record holds the file name alone: no build folder travels with the image.
        EXPECT_EQ(std::string::npos, stImage.pdbName.find_first_of("/\\:"));
    }
}

TEST(Symbols, EveryImageHasAPdbOfItsOwn)
{
    // Two images never share a GUID: a debugger would load the wrong PDB.
    for (const SShipped& a : SHIPPED) {
        CPeImage image;
        ASSERT_TRUE(image.LoadFile(InBin(a.image)));
        for (const SShipped& b : SHIPPED) {
            if (&a == &b) continue;
            SCOPED_TRACE(Narrow(a.image) + " against " + b.pdb);
            EXPECT_NE(std::string::npos, SymbolMismatch(image, PdbBytes(b), a.pdb).find("GUID"));
        }
    }
}

// A PDB changed in one place, and what the comparison must then say.
struct SPdbFault {
    const char* pszName;
    void (*pfnChange)(std::string& pdb, const SPdbInfo& info);
    const char* pszReason;  // a part of the answer
};

const SPdbFault PDB_FAULTS[] = {
    {"an older age", [](std::string& pdb, const SPdbInfo& info) { pdb[info.ofsInfoStream + 8] += 1; }, "age"},
    {"another GUID", [](std::string& pdb, const SPdbInfo& info) { pdb[info.ofsInfoStream + 27] ^= 0x5A; }, "GUID"},
    {"an older format", [](std::string& pdb, const SPdbInfo& info) { pdb[info.ofsInfoStream] ^= 0x01; }, "version"},
    {"a broken magic", [](std::string& pdb, const SPdbInfo&) { pdb[10] = 'X'; }, "cannot be read"},
    {"cut after its first block", [](std::string& pdb, const SPdbInfo&) { pdb.resize(4096); }, "cannot be read"},
    {"an odd block size", [](std::string& pdb, const SPdbInfo&) { pdb[32] = 0x11; }, "cannot be read"},
    {"a block map beyond the file",
     [](std::string& pdb, const SPdbInfo&) {
         pdb[52 + 3] = 0x7F;  // the block map's index, little-endian: its high byte
     },
     "cannot be read"},
    {"a directory of one stream",
     [](std::string& pdb, const SPdbInfo&) {
         // The directory's first block is the first entry of the block map.
         DWORD cbBlock, dwBlockMap, dwDirectory;
         std::memcpy(&cbBlock, pdb.data() + 32, 4);
         std::memcpy(&dwBlockMap, pdb.data() + 52, 4);
         std::memcpy(&dwDirectory, pdb.data() + static_cast<size_t>(dwBlockMap) * cbBlock, 4);
         DWORD cStreams = 1;
         std::memcpy(&pdb[static_cast<size_t>(dwDirectory) * cbBlock], &cStreams, 4);
     },
     "cannot be read"},
};

TEST(Symbols, APdbChangedInOnePlaceNoLongerMatches)
{
    const SShipped& shipped = SHIPPED[0];
    CPeImage image;
    ASSERT_TRUE(image.LoadFile(InBin(shipped.image)));
    const std::string pdb = PdbBytes(shipped);
    SPdbInfo stInfo;
    ASSERT_TRUE(ReadPdbInfo(pdb, &stInfo));
    ASSERT_EQ("", SymbolMismatch(image, pdb, shipped.pdb));
    for (const SPdbFault& fault : PDB_FAULTS) {
        SCOPED_TRACE(fault.pszName);
        std::string changed = pdb;
        fault.pfnChange(changed, stInfo);
        EXPECT_NE(std::string::npos, SymbolMismatch(image, changed, shipped.pdb).find(fault.pszReason));
    }
}

// An image changed in one place, and what the comparison must then say.
struct SImageFault {
    const char* pszName;
    void (*pfnChange)(std::string& image, const SImageDebugInfo& info);
    const char* pszReason;
};

const SImageFault IMAGE_FAULTS[] = {
    {"no RSDS signature", [](std::string& img, const SImageDebugInfo& info) { img[info.ofsCodeView] = 'X'; },
     "no CodeView record"},
    {"another GUID", [](std::string& img, const SImageDebugInfo& info) { img[info.ofsCodeView + 4] ^= 0x5A; }, "GUID"},
    {"another age", [](std::string& img, const SImageDebugInfo& info) { img[info.ofsCodeView + 20] += 1; }, "age"},
    {"another PDB name", [](std::string& img, const SImageDebugInfo& info) { img[info.ofsCodeView + 24] ^= 0x20; },
     "names the PDB"},
};

TEST(Symbols, AnImageChangedInOnePlaceNoLongerMatches)
{
    const SShipped& shipped = SHIPPED[0];
    const std::string bytes = ReadBytes(InBin(shipped.image));
    const std::string pdb = PdbBytes(shipped);
    CPeImage image;
    ASSERT_TRUE(image.Load(bytes));
    SImageDebugInfo stInfo;
    ASSERT_TRUE(ReadImageDebugInfo(image, &stInfo));
    ASSERT_TRUE(stInfo.bCodeView);
    for (const SImageFault& fault : IMAGE_FAULTS) {
        SCOPED_TRACE(fault.pszName);
        std::string changed = bytes;
        fault.pfnChange(changed, stInfo);
        CPeImage changedImage;
        ASSERT_TRUE(changedImage.Load(changed));
        EXPECT_NE(std::string::npos, SymbolMismatch(changedImage, pdb, shipped.pdb).find(fault.pszReason));
    }
}

TEST(Symbols, BytesThatAreNoImageOrNoPdbAreRefused)
{
    const std::string texts[] = {"", "MZ", std::string(64, '\0'), "Microsoft C/C++ MSF 7.00\r\n"};
    for (const std::string& text : texts) {
        CPeImage image;
        EXPECT_FALSE(image.Load(text));
        SPdbInfo stInfo;
        EXPECT_FALSE(ReadPdbInfo(text, &stInfo));
    }
}

}  // namespace
