// What the library sets up for the life of the process, at process attach, and ends at
// process detach.
#pragma once

void OnProcessAttach();

// bProcessEnding: the process ends, and the system closes every handle. Otherwise the
// library is unloaded, and it closes its file-in-use events itself, so that no marker
// outlives it.
void OnProcessDetach(bool bProcessEnding);
