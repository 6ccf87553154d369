// The protected-document headers the library knows, from the recognition's own list, for the
// tests of the recognition through the core and through the DLL. The documents hold their
// own copy of the bytes, which doc_tests compares with this list.
#pragma once

#include <string>
#include <vector>

namespace zedtest {

struct DrmHeader {
    const char* pszName;
    const char* pszSample;  // the demo's sample file that starts with it
    std::string bytes;      // compared from offset 0; may hold zero bytes
    int nType;              // the recognition's code for it
};

// All of them, in the order the recognition tries them.
const std::vector<DrmHeader>& KnownDrmHeaders();

// bytes followed by filler up to cbTotal bytes (nothing is cut).
std::string PadTo(const std::string& bytes, size_t cbTotal);

}  // namespace zedtest
