/*
 * Supplies header samples as a table built on the first call and shared by later ones, and a
 * helper that fills a sample up to a wanted size.
 */
#include "support/DrmHeaders.h"

namespace zedtest {

const std::vector<DrmHeader>& KnownDrmHeaders()
{
    // Byte strings are built with an explicit length of 16, because one contains a zero byte that
    // would otherwise end it early.
    static const std::vector<DrmHeader> headers = {
        {"ZEMRA 1.00", "<## ZEMRA DRM FILE - VER1.00 ##>", 5},
        {"ES-DRM 1.00", "<### ES-DRM FILE - VER 1.00 ###>", 6},
        {"ZEMRA server 3.01", "<## ZEMRA SERVER DRM VER3.01 ##>", 9},
        {"ZEMRA external 3.01", "<## ZEMRA EXTERNAL DRM V3.01 ##>", 10},
        {"Fasoo", "<!-- FasooSecureContainer", 4},
        {"INCOPS SECU-DRM", "<!-- INCOPS SECU-DRM - Ver 1.0 " + std::string(11, '-') + ">", 3},
        {"INCOPS SECU-FILE", "<!-- INCOPS SECU-FILE - Ver 1.1 " + std::string(10, '-') + ">", 3},
        {"MarkAny text",
         std::string("<MARKANY_DOCUMENTSAFER>") +
             std::string("\xAA\x9C\xCB\x6C\xA4\xE9\xF1\x48\x0D\x4E\x9C\x00\x4B\x9C\x2F\x26", 16),
         2},
        {"MarkAny bytes", std::string("\xC5\x63\x4A\x59\x8C\x1B\xCE\xBD\xBB\xDE\xC3\x59\x3E\xD1\x78\x1C", 16), 2},
        {"KD_IXSEE", "KD_IXSEE", 7},
        {"MZ_SXKLE", "MZ_SXKLE", 7},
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
