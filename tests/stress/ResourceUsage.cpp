/*
 * Takes a snapshot of the process's open handles and committed private bytes, and describes how a
 * later snapshot outgrew an earlier one. Handle count and memory are judged separately, each
 * against its own slack, so one report can hold two lines.
 */
#include "ResourceUsage.h"

#include "support/HandleProbe.h"

#include <psapi.h>

#include <algorithm>
#include <sstream>

namespace zedstress {

bool MeasureResourceUsage(SResourceUsage* pstUsage)
{
    pstUsage->handles = zedtest::OpenHandleValues();
    PROCESS_MEMORY_COUNTERS_EX stCounters;
    ZeroMemory(&stCounters, sizeof(stCounters));
    stCounters.cb = sizeof(stCounters);
    // Zeroed first, so that a failed query leaves no stale figure from an earlier snapshot.
    pstUsage->cbPrivate = 0;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&stCounters),
                              sizeof(stCounters)))
        return false;
    // The same count, the commit charge: Windows gives both, Wine 8 only PagefileUsage.
    pstUsage->cbPrivate = stCounters.PrivateUsage != 0 ? stCounters.PrivateUsage : stCounters.PagefileUsage;
    return pstUsage->cbPrivate != 0;
}

std::string CompareResourceUsage(const SResourceUsage& stBefore, const SResourceUsage& stAfter, size_t cHandleSlack,
                                 SIZE_T cbPrivateSlack)
{
    std::ostringstream out;
    // Only the net count matters: with 100 handles before and a slack of 2, 102 pass and 103 are
    // reported.
    if (stAfter.handles.size() > stBefore.handles.size() + cHandleSlack) {
        std::vector<HANDLE> added;
        // Both lists must be in ascending order, or the difference comes out wrong.
        std::set_difference(stAfter.handles.begin(), stAfter.handles.end(), stBefore.handles.begin(),
                            stBefore.handles.end(), std::back_inserter(added));
        out << "handles grew from " << stBefore.handles.size() << " to " << stAfter.handles.size() << "; new:";
        for (size_t i = 0; i < added.size() && i < 20; ++i) out << " " << added[i];
        out << "\n";
    }
    if (stAfter.cbPrivate > stBefore.cbPrivate + cbPrivateSlack) {
        out << "private bytes grew from " << stBefore.cbPrivate << " to " << stAfter.cbPrivate << "\n";
    }
    return out.str();
}

}  // namespace zedstress
