// Tries to open a named event from a process of its own, as the agent would.
//   eventprobe NAME
// Prints "open" and exits with 0, or "missing <error>" and exits with 1.
#include "common/Handles.h"

#include <stdio.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 2;
    CHandle hEvent(OpenEventW(SYNCHRONIZE, FALSE, argv[1]));
    if (!hEvent.Holds()) {
        printf("missing %lu\n", GetLastError());
        return 1;
    }
    printf("open\n");
    return 0;
}
