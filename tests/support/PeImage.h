// A PE image file (a DLL or a program) as a loader reads it, of either width, so that a
// 32-bit test reads 64-bit images too: its machine, its data directories and the file
// bytes behind a relative virtual address. Every read is checked against the file's size.
#pragma once

#include <windows.h>

#include <string>

namespace zedtest {

class CPeImage {
public:
    // False when the bytes are no PE image (DOS header, PE signature, optional header).
    bool Load(const std::string& bytes);
    bool LoadFile(const std::wstring& path);

    WORD Machine() const { return m_wMachine; }
    bool IsPe32Plus() const { return m_bPe32Plus; }
    DWORD TimeDateStamp() const { return m_dwTimeDateStamp; }
    WORD DllCharacteristics() const { return m_wDllCharacteristics; }
    // The system version that the optional header asks for, and the subsystem's, as major.minor.
    WORD MajorOsVersion() const { return m_waVersions[0]; }
    WORD MinorOsVersion() const { return m_waVersions[1]; }
    WORD MajorSubsystemVersion() const { return m_waVersions[2]; }
    WORD MinorSubsystemVersion() const { return m_waVersions[3]; }
    // A data directory by its index (IMAGE_DIRECTORY_ENTRY_*); empty when the image has none.
    IMAGE_DATA_DIRECTORY Directory(DWORD dwIndex) const;
    // The file bytes behind rva, when cb bytes from there lie in one section and in the file;
    // null otherwise.
    const char* At(DWORD rva, DWORD cb = 1) const;
    // cb file bytes from a file offset, or null when they are not all in the file.
    const char* AtFileOffset(DWORD ofs, DWORD cb) const;

    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
    WORD m_wMachine = 0;
    bool m_bPe32Plus = false;
    DWORD m_dwTimeDateStamp = 0;
    WORD m_wDllCharacteristics = 0;
    WORD m_waVersions[4] = {0, 0, 0, 0};  // OS major, minor, subsystem major, minor
    DWORD m_ofsDirectories = 0;           // the data directories' file offset
    DWORD m_cDirectories = 0;
    DWORD m_ofsSections = 0;  // the section table's file offset
    WORD m_cSections = 0;
};

}  // namespace zedtest
