/*
 * Reads the identity that an image and a PDB each carry and compares the two. ReadImageDebugInfo
 * walks the image's debug entries, ReadPdbInfo follows the multi-stream file from header to block
 * map to directory to stream 1, and SymbolMismatch runs both and reports the first difference as
 * text. Both readers reset their output first and report unusable input by returning false. The
 * PDB reader gets its blocks through Block, which keeps damaged indexes from leading outside the
 * bytes.
 */
#include "SymbolIds.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace zedtest {

namespace {

const DWORD DEBUG_TYPE_CODEVIEW = 2;
const DWORD DEBUG_TYPE_REPRO = 16;
// Read as a little-endian number, so the lowest byte, 0x52, is the 'R' that comes first in the
// file.
const DWORD CODEVIEW_RSDS = 0x53445352;  // "RSDS"
const DWORD CODEVIEW_HEADER_CB = 24;     // signature, GUID, age

// The multi-stream file's first block: the magic, then six 32-bit fields.
const unsigned char MSF_MAGIC[32] = {'M', 'i', 'c', 'r', 'o', 's', 'o', 'f', 't',  ' ',  'C',  '/', 'C', '+', '+', ' ',
                                     'M', 'S', 'F', ' ', '7', '.', '0', '0', '\r', '\n', 0x1A, 'D', 'S', 0,   0,   0};
// The size that marks a stream as absent; it takes no blocks in the directory.
const DWORD NIL_STREAM_CB = 0xFFFFFFFF;
const DWORD PDB_INFO_HEADER_CB = 28;  // version, signature, age, GUID

// Copies instead of casting, because a field may lie at an unaligned address. The caller makes
// sure that four bytes are there.
DWORD Dword(const char* p)
{
    DWORD dw;
    std::memcpy(&dw, p, sizeof(dw));
    return dw;
}

// A block of the multi-stream file, when the header's block count and the file hold it.
const char* Block(const std::string& bytes, DWORD cbBlock, DWORD cBlocks, DWORD dwIndex)
{
    if (dwIndex >= cBlocks) return nullptr;
    // In 64 bits, because block 0x100000 of 4096 bytes starts at 4 GB, which would wrap to 0 in 32
    // bits.
    unsigned long long ofs = static_cast<unsigned long long>(dwIndex) * cbBlock;
    if (ofs + cbBlock > bytes.size()) return nullptr;
    return bytes.data() + ofs;
}

// Rounds up: 4097 bytes in blocks of 4096 take 2 blocks, 0 bytes take none. The sum is 64-bit so
// that a size near the 32-bit limit does not wrap.
DWORD BlockCount(DWORD cb, DWORD cbBlock)
{
    return cb == NIL_STREAM_CB ? 0 : static_cast<DWORD>((static_cast<unsigned long long>(cb) + cbBlock - 1) / cbBlock);
}

}  // namespace

// True means only that the directory could be read; callers still have to look at bCodeView and
// bRepro.
bool ReadImageDebugInfo(const CPeImage& image, SImageDebugInfo* pInfo)
{
    *pInfo = SImageDebugInfo();
    IMAGE_DATA_DIRECTORY stDir = image.Directory(IMAGE_DIRECTORY_ENTRY_DEBUG);
    if (stDir.Size == 0 || stDir.Size % sizeof(IMAGE_DEBUG_DIRECTORY) != 0) return false;
    const char* pEntries = image.At(stDir.VirtualAddress, stDir.Size);
    if (pEntries == nullptr) return false;
    for (DWORD ofs = 0; ofs < stDir.Size; ofs += sizeof(IMAGE_DEBUG_DIRECTORY)) {
        IMAGE_DEBUG_DIRECTORY stEntry;
        std::memcpy(&stEntry, pEntries + ofs, sizeof(stEntry));
        if (stEntry.Type == DEBUG_TYPE_REPRO) pInfo->bRepro = true;
        // The first valid CodeView record wins, but the loop goes on because a repro entry may
        // follow it.
        if (stEntry.Type != DEBUG_TYPE_CODEVIEW || pInfo->bCodeView) continue;
        const char* pRecord = image.AtFileOffset(stEntry.PointerToRawData, stEntry.SizeOfData);
        // The size test comes before the signature is read and leaves at least one byte for the
        // name.
        if (pRecord == nullptr || stEntry.SizeOfData <= CODEVIEW_HEADER_CB || Dword(pRecord) != CODEVIEW_RSDS) continue;
        pInfo->bCodeView = true;
        std::memcpy(&pInfo->guid, pRecord + 4, sizeof(GUID));
        pInfo->dwAge = Dword(pRecord + 20);
        const char* pName = pRecord + CODEVIEW_HEADER_CB;
        // Bounded by the record's size, so a name without a terminating zero ends with the record.
        pInfo->pdbName.assign(pName, strnlen(pName, stEntry.SizeOfData - CODEVIEW_HEADER_CB));
        pInfo->ofsCodeView = stEntry.PointerToRawData;
        pInfo->dwEntryStamp = stEntry.TimeDateStamp;
    }
    return true;
}

bool ReadPdbInfo(const std::string& bytes, SPdbInfo* pInfo)
{
    *pInfo = SPdbInfo();
    // At least 32 + 24 = 56 bytes, so the header fields below can be read without further checks.
    if (bytes.size() < sizeof(MSF_MAGIC) + 6 * sizeof(DWORD) || std::memcmp(bytes.data(), MSF_MAGIC, sizeof(MSF_MAGIC)))
        return false;
    const char* pHeader = bytes.data() + sizeof(MSF_MAGIC);
    DWORD cbBlock = Dword(pHeader);
    DWORD cBlocks = Dword(pHeader + 8);
    DWORD cbDirectory = Dword(pHeader + 12);
    DWORD dwBlockMap = Dword(pHeader + 20);
    // Besides rejecting odd files, this rules out a division by zero in BlockCount and ensures
    // that a block can hold the 28 bytes read from the info stream.
    if (cbBlock != 512 && cbBlock != 1024 && cbBlock != 2048 && cbBlock != 4096) return false;

    // The block map lists the directory's blocks; it fits in one block.
    DWORD cDirectoryBlocks = BlockCount(cbDirectory, cbBlock);
    const char* pBlockMap = Block(bytes, cbBlock, cBlocks, dwBlockMap);
    // With 4096-byte blocks the map holds 1024 indexes, so a directory of up to 4 MB is accepted.
    // A directory size of 0 or of the absent marker gives no blocks and is refused.
    if (pBlockMap == nullptr || cDirectoryBlocks == 0 || cDirectoryBlocks > cbBlock / sizeof(DWORD)) return false;
    std::string directory;
    for (DWORD i = 0; i < cDirectoryBlocks; ++i) {
        const char* pBlock = Block(bytes, cbBlock, cBlocks, Dword(pBlockMap + i * sizeof(DWORD)));
        if (pBlock == nullptr) return false;
        directory.append(pBlock, cbBlock);
    }
    // Whole blocks were appended; this cuts the unused tail of the last one, so later checks
    // against size() see the real directory.
    directory.resize(cbDirectory);

    // The directory: the stream count, every stream's size, then each stream's blocks.
    if (directory.size() < sizeof(DWORD)) return false;
    DWORD cStreams = Dword(directory.data());
    // Dividing the size instead of multiplying the count keeps a huge stream count from
    // overflowing the test.
    if (cStreams < 2 || (directory.size() - sizeof(DWORD)) / sizeof(DWORD) < cStreams) return false;
    DWORD cbStream0 = Dword(directory.data() + 4);
    DWORD cbStream1 = Dword(directory.data() + 8);
    if (cbStream1 == NIL_STREAM_CB || cbStream1 < PDB_INFO_HEADER_CB) return false;
    // Stream 1's block list follows that of stream 0. With 10 streams and a stream 0 of 5000 bytes
    // in 4096-byte blocks it starts at 4 + 40 + 2 * 4 = 52.
    unsigned long long ofsStream1Blocks = sizeof(DWORD) + static_cast<unsigned long long>(cStreams) * sizeof(DWORD) +
                                          BlockCount(cbStream0, cbBlock) * 4ull;
    if (ofsStream1Blocks + sizeof(DWORD) > directory.size()) return false;
    // The first block is enough, as the fields read lie in the stream's first 28 bytes.
    DWORD dwFirstBlock = Dword(directory.data() + ofsStream1Blocks);
    const char* pInfoStream = Block(bytes, cbBlock, cBlocks, dwFirstBlock);
    if (pInfoStream == nullptr) return false;

    pInfo->dwVersion = Dword(pInfoStream);
    pInfo->dwSignature = Dword(pInfoStream + 4);
    pInfo->dwAge = Dword(pInfoStream + 8);
    std::memcpy(&pInfo->guid, pInfoStream + 12, sizeof(GUID));
    pInfo->ofsInfoStream = static_cast<DWORD>(pInfoStream - bytes.data());
    return true;
}

std::string SymbolMismatch(const CPeImage& image, const std::string& pdbBytes, const std::string& pdbFileName)
{
    SImageDebugInfo stImage;
    if (!ReadImageDebugInfo(image, &stImage)) return "the image has no debug directory";
    if (!stImage.bCodeView) return "the image's debug directory holds no CodeView record";
    // An exact comparison: a different letter case or a folder in the record counts as a mismatch.
    if (stImage.pdbName != pdbFileName)
        return "the image names the PDB \"" + stImage.pdbName + "\", not \"" + pdbFileName + "\"";
    if (!stImage.bRepro) return "the image has no repro entry: its time stamps would be times";
    if (stImage.dwEntryStamp != image.TimeDateStamp()) return "the header's time stamp is not the debug entries' one";
    SPdbInfo stPdb;
    if (!ReadPdbInfo(pdbBytes, &stPdb)) return "the PDB's info stream cannot be read";
    if (stPdb.dwVersion != PDB_INFO_VERSION_VC70)
        return "the PDB's info stream has version " + std::to_string(stPdb.dwVersion);
    if (std::memcmp(&stPdb.guid, &stImage.guid, sizeof(GUID)) != 0)
        return "the PDB's GUID " + GuidText(stPdb.guid) + " is not the image's " + GuidText(stImage.guid);
    if (stPdb.dwAge != stImage.dwAge)
        return "the PDB's age " + std::to_string(stPdb.dwAge) + " is not the image's " + std::to_string(stImage.dwAge);
    return "";
}

std::string GuidText(const GUID& guid)
{
    // The text takes 38 characters and a terminating zero.
    char sz[40];
    std::snprintf(sz, sizeof(sz), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return sz;
}

}  // namespace zedtest
