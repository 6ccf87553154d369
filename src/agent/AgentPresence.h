// Whether the DRM agent is installed: its program files in the DE-RUZ directory.
#pragma once

#include <windows.h>

// 1 when each of the agent's program files is present as a file (not a folder), else 0.
BOOL IsAgentInstalled();
