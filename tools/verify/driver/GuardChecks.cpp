#include "Kit.h"

void RunGuardChecks(CKitRun&) {}
