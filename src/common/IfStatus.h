// The status codes the exports hand back; their names and values come from the public header.
#pragma once

#include "zeded4ed.h"

typedef DWORD IfStatus;
