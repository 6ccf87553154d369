#include "Kit.h"

void RunChannelChecks(CKitRun&) {}
