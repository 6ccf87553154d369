// pdbmatch IMAGE PDB...: for each pair, whether the PDB is the one that the image names by
// its CodeView record (file name, GUID, age). Prints one line per pair; exit 0 when all match.
#include "SymbolIds.h"

#include "support/TestEnv.h"

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    using namespace zedtest;
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: pdbmatch IMAGE PDB [IMAGE PDB]...\n");
        return 2;
    }
    int rc = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::wstring pdbPath = argv[i + 1];
        std::string pdbName = Narrow(pdbPath.substr(pdbPath.find_last_of(L"/\\") + 1));
        CPeImage image;
        std::string why =
            image.LoadFile(argv[i]) ? SymbolMismatch(image, ReadBytes(pdbPath), pdbName) : std::string("no PE image");
        SImageDebugInfo stInfo;
        if (why.empty() && ReadImageDebugInfo(image, &stInfo)) {
            std::printf("%s: %s age %lu, %s\n", Narrow(argv[i]).c_str(), GuidText(stInfo.guid).c_str(),
                        static_cast<unsigned long>(stInfo.dwAge), pdbName.c_str());
        } else {
            std::printf("%s: %s\n", Narrow(argv[i]).c_str(), why.c_str());
            rc = 1;
        }
    }
    return rc;
}
