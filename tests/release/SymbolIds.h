// How a debugger, a crash dump reader or a symbol server pairs an image with its PDB: the
// image's debug directory holds a CodeView record ("RSDS", the PDB's GUID and age, the PDB's
// file name), and the PDB's info stream (stream 1 of its multi-stream file) holds the same
// GUID and age. Both are read here from the bytes, with every offset checked.
#pragma once

#include "support/PeImage.h"

#include <windows.h>

#include <string>

namespace zedtest {

// The info stream's version that current PDBs carry (VC 7.0).
const DWORD PDB_INFO_VERSION_VC70 = 20000404;

struct SImageDebugInfo {
    bool bCodeView = false;  // a CodeView entry with an "RSDS" record
    GUID guid = {};
    DWORD dwAge = 0;
    std::string pdbName;     // as the record names it
    DWORD ofsCodeView = 0;   // the record's file offset
    bool bRepro = false;     // a repro entry: the image's time stamps are a hash of its contents
    DWORD dwEntryStamp = 0;  // the CodeView entry's time stamp
};

struct SPdbInfo {
    DWORD dwVersion = 0;
    DWORD dwSignature = 0;
    DWORD dwAge = 0;
    GUID guid = {};
    DWORD ofsInfoStream = 0;  // the info stream's file offset
};

// False when the image has no debug directory or the directory does not lie in the file.
bool ReadImageDebugInfo(const CPeImage& image, SImageDebugInfo* pInfo);
// False when the bytes are no multi-stream file of version 7.00 or its info stream cannot be read.
bool ReadPdbInfo(const std::string& bytes, SPdbInfo* pInfo);

// Why the PDB pdbBytes, whose file is named pdbFileName, is not the one that the image names:
// an empty text when it is (a CodeView record naming that file without a folder, the same GUID
// and age, the VC 7.0 info stream, a repro entry and the entries' time stamp in the header).
std::string SymbolMismatch(const CPeImage& image, const std::string& pdbBytes, const std::string& pdbFileName);

std::string GuidText(const GUID& guid);

}  // namespace zedtest
