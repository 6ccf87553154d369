// Creates named events from a process of its own and holds them, as a process that takes
// the names the library is about to use would.
//   eventholder NAME...
// Exits with 1 when an event cannot be created, otherwise holds them for two minutes at most
// (the test that started it ends it sooner through its process handle).
#include "common/Handles.h"

#include <vector>

int wmain(int argc, wchar_t** argv)
{
    const DWORD HOLD_MS = 120000;
    std::vector<CHandle> events;
    for (int i = 1; i < argc; ++i) {
        events.emplace_back(CreateEventW(NULL, FALSE, FALSE, argv[i]));
        if (!events.back().Holds()) return 1;
    }
    Sleep(HOLD_MS);
    return 0;
}
