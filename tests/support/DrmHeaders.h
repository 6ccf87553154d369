// The protected-document headers the library knows, written out byte by byte, for the
// tests of the recognition through the core and through the DLL.
#pragma once

#include <string>
#include <vector>

namespace zedtest {

struct DrmHeader {
    const char* pszName;
    std::string bytes;  // compared from offset 0; may hold zero bytes
    int nType;          // the recognition's code for it
};

// All eleven, in the order the recognition tries them.
const std::vector<DrmHeader>& KnownDrmHeaders();

// bytes followed by filler up to cbTotal bytes (nothing is cut).
std::string PadTo(const std::string& bytes, size_t cbTotal);

}  // namespace zedtest
