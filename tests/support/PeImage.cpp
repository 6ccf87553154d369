#include "support/PeImage.h"

#include "support/TestEnv.h"

#include <cstddef>
#include <cstring>

namespace zedtest {

namespace {

template <typename T>
bool ReadAt(const std::string& bytes, size_t ofs, T* pValue)
{
    // Subtracting from the size avoids the wrap that ofs + sizeof(T) could have. With 100 bytes, a
    // DWORD at 98 is refused because 2 < 4.
    if (ofs > bytes.size() || bytes.size() - ofs < sizeof(T)) return false;
    std::memcpy(pValue, bytes.data() + ofs, sizeof(T));
    return true;
}

// The OS and subsystem versions, which both optional headers hold under the same names.
template <typename T>
void TakeVersions(const T& stOptional, WORD* pwaVersions)
{
    pwaVersions[0] = stOptional.MajorOperatingSystemVersion;
    pwaVersions[1] = stOptional.MinorOperatingSystemVersion;
    pwaVersions[2] = stOptional.MajorSubsystemVersion;
    pwaVersions[3] = stOptional.MinorSubsystemVersion;
}

}  // namespace

bool CPeImage::Load(const std::string& bytes)
{
    m_bytes = bytes;
    m_cDirectories = 0;
    m_cSections = 0;
    IMAGE_DOS_HEADER stDos;
    if (!ReadAt(m_bytes, 0, &stDos) || stDos.e_magic != IMAGE_DOS_SIGNATURE || stDos.e_lfanew < 0) return false;
    size_t ofsNt = static_cast<size_t>(stDos.e_lfanew);
    DWORD dwSignature = 0;
    IMAGE_FILE_HEADER stFile;
    WORD wMagic = 0;
    size_t ofsOptional = ofsNt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    if (!ReadAt(m_bytes, ofsNt, &dwSignature) || dwSignature != IMAGE_NT_SIGNATURE ||
        !ReadAt(m_bytes, ofsNt + sizeof(DWORD), &stFile) || !ReadAt(m_bytes, ofsOptional, &wMagic))
        return false;

    // The two optional headers differ in size and in where their directories start.
    size_t ofsDirectories = 0;
    DWORD cDirectories = 0;
    WORD wDllCharacteristics = 0;
    WORD waVersions[4] = {0, 0, 0, 0};
    if (wMagic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        IMAGE_OPTIONAL_HEADER32 stOptional;
        if (!ReadAt(m_bytes, ofsOptional, &stOptional)) return false;
        ofsDirectories = ofsOptional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
        cDirectories = stOptional.NumberOfRvaAndSizes;
        wDllCharacteristics = stOptional.DllCharacteristics;
        TakeVersions(stOptional, waVersions);
    } else if (wMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        IMAGE_OPTIONAL_HEADER64 stOptional;
        if (!ReadAt(m_bytes, ofsOptional, &stOptional)) return false;
        ofsDirectories = ofsOptional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
        cDirectories = stOptional.NumberOfRvaAndSizes;
        wDllCharacteristics = stOptional.DllCharacteristics;
        TakeVersions(stOptional, waVersions);
    } else {
        return false;
    }
    if (cDirectories > IMAGE_NUMBEROF_DIRECTORY_ENTRIES) cDirectories = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    size_t ofsSections = ofsOptional + stFile.SizeOfOptionalHeader;
    if (ofsSections + static_cast<size_t>(stFile.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER) > m_bytes.size())
        return false;

    m_wMachine = stFile.Machine;
    m_bPe32Plus = wMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    m_dwTimeDateStamp = stFile.TimeDateStamp;
    m_wDllCharacteristics = wDllCharacteristics;
    std::memcpy(m_waVersions, waVersions, sizeof(m_waVersions));
    m_ofsDirectories = static_cast<DWORD>(ofsDirectories);
    m_cDirectories = cDirectories;
    m_ofsSections = static_cast<DWORD>(ofsSections);
    m_cSections = stFile.NumberOfSections;
    return true;
}

bool CPeImage::LoadFile(const std::wstring& path)
{
    return Load(ReadBytes(path));
}

IMAGE_DATA_DIRECTORY CPeImage::Directory(DWORD dwIndex) const
{
    IMAGE_DATA_DIRECTORY stDir = {0, 0};
    if (dwIndex < m_cDirectories) ReadAt(m_bytes, m_ofsDirectories + dwIndex * sizeof(IMAGE_DATA_DIRECTORY), &stDir);
    return stDir;
}

const char* CPeImage::At(DWORD rva, DWORD cb) const
{
    for (WORD i = 0; i < m_cSections; ++i) {
        IMAGE_SECTION_HEADER stSection;
        if (!ReadAt(m_bytes, m_ofsSections + i * sizeof(IMAGE_SECTION_HEADER), &stSection)) return nullptr;
        unsigned long long size =
            stSection.Misc.VirtualSize > stSection.SizeOfRawData ? stSection.Misc.VirtualSize : stSection.SizeOfRawData;
        // Summed in 64 bits, since an rva near 4 GB plus cb would wrap in a DWORD and seem to fit.
        unsigned long long rvaEnd = static_cast<unsigned long long>(rva) + cb;
        // For a section at address 0x1000 with raw data at 0x400, rva 0x1010 gives file offset
        // 0x410.
        if (rva >= stSection.VirtualAddress && rvaEnd <= stSection.VirtualAddress + size)
            return AtFileOffset(stSection.PointerToRawData + (rva - stSection.VirtualAddress), cb);
    }
    return nullptr;
}

const char* CPeImage::AtFileOffset(DWORD ofs, DWORD cb) const
{
    // The pointer returned below points into m_bytes, so it lasts only until the next Load or the
    // end of this object.
    if (ofs > m_bytes.size() || m_bytes.size() - ofs < cb) return nullptr;
    return m_bytes.data() + ofs;
}

}  // namespace zedtest
