// What the library sets up for the life of the process, at process attach, and ends at
// process detach.
#pragma once

void OnProcessAttach();

// bProcessEnding: the process ends, and the system closes every handle and takes back
// every block and library. Otherwise the library is unloaded by FreeLibrary, and it closes
// its file-in-use events itself, so that no marker outlives it, and releases its
// process-wide objects: the companion library is unloaded with it.
void OnProcessDetach(bool bProcessEnding);
