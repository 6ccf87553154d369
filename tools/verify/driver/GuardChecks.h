// The guard checks, in groups, and what the groups share. Each group adds its checks to the
// run in the order of docs/verify.md; RunGuardChecks (GuardChecks.cpp) runs the groups.
#pragma once

#include "Driver.h"

#include <string>
#include <vector>

// objects.takeover, objects.global-section, objects.squatter (GuardObjects.cpp). Leaves the
// service running without --low-label, as install left it.
void RunObjectChecks(CKitRun& run);
// folders.deruz, folders.policy, folders.dump, folders.drmtmp, policy.planted-cache and
// log.virtualstore (GuardFolders.cpp).
void RunFolderChecks(CKitRun& run);
// companion (GuardCompanion.cpp).
void RunCompanionCheck(CKitRun& run);
// doctor (GuardDoctor.cpp): after every other check, whose outcomes it compares.
void RunDoctorCheck(CKitRun& run);

// A kernel object's owner, access list and label as SDDL, or why they cannot be read.
std::wstring KernelObjectSddl(HANDLE hObject);
// The lines of a program's output.
std::vector<std::wstring> SplitLines(const std::wstring& text);
// The host's width as the kit names it in facts and messages.
const wchar_t* WidthName(EWidth eWidth);
// The DE-RUZ folder's child (empty: the folder itself).
std::wstring DeRuzPath(const CKitRun& run, const wchar_t* pszChild);
