// What the library sets up for the life of the process, at process attach, and ends at
// process detach.
#pragma once

void OnProcessAttach();
void OnProcessDetach();
