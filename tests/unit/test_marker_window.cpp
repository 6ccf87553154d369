// The window within which a marker may be opened or closed, in wrapping tick arithmetic.
#include "interface/MarkerEvents.h"

#include <gtest/gtest.h>

TEST(IsWithinMarkerWindow, ElapsedTimeInUnsignedTicks)
{
    struct Case {
        DWORD dwTick;
        DWORD dwNow;
        DWORD dwWindowMs;
        BOOL bWithin;
    } cases[] = {
        {1000, 1000, MARKER_WINDOW_MS, TRUE},          // no time passed
        {1000, 4000, MARKER_WINDOW_MS, TRUE},          // exactly 3000 ms is still inside
        {1000, 4001, MARKER_WINDOW_MS, FALSE},         // 3001 ms
        {1001, 1000, MARKER_WINDOW_MS, FALSE},         // a tick 1 ms ahead wraps to almost 2^32
        {4000, 1000, MARKER_WINDOW_MS, FALSE},         // ahead by exactly the window
        {0xFFFFFF00, 0x100, MARKER_WINDOW_MS, TRUE},   // the tick count wrapped in between: 512 ms
        {0xFFFFF000, 0x100, MARKER_WINDOW_MS, FALSE},  // 4352 ms across the wrap
        {0xFFFFF448, 0, MARKER_WINDOW_MS, TRUE},       // 3000 ms across the wrap
        {0xFFFFF447, 0, MARKER_WINDOW_MS, FALSE},      // 3001 ms across the wrap
        {0, 0xFFFFFFFF, MARKER_WINDOW_MS, FALSE},
        {500, 600, 100, TRUE},  // the window is a parameter
        {500, 601, 100, FALSE},
        {500, 500, 0, TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bWithin, IsWithinMarkerWindow(c.dwTick, c.dwNow, c.dwWindowMs))
            << std::hex << c.dwTick << " -> " << c.dwNow << " within " << std::dec << c.dwWindowMs;
    }
}
