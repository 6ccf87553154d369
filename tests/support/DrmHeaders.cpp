#include "support/DrmHeaders.h"

#include "filetype/DrmFileType.h"

namespace zedtest {

const std::vector<DrmHeader>& KnownDrmHeaders()
{
    static const std::vector<DrmHeader> headers = {
#define DRM_SIGNATURE(name, sample, bytes, type) {name, sample, std::string(bytes, sizeof(bytes) - 1), type},
#include "filetype/DrmSignatures.inc"
#undef DRM_SIGNATURE
    };
    return headers;
}

std::string PadTo(const std::string& bytes, size_t cbTotal)
{
    // The size test also keeps the unsigned subtraction from wrapping: 8 bytes padded to 20 gain
    // 12 fillers, while 30 stay 30.
    return bytes.size() >= cbTotal ? bytes : bytes + std::string(cbTotal - bytes.size(), '\x5A');
}

}  // namespace zedtest
