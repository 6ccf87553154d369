// The built DLL, loaded from the test program's folder and bound by export name, exactly
// as an add-in does: the binding that zedctl uses too.
#pragma once

#include "ZedDllBinding.h"

namespace zedtest {

typedef CZedDll ZedDll;

}  // namespace zedtest
