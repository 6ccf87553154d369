// The guard checks, in groups, and what the groups share. Each group adds its checks to the
// run in the order of docs/verify.md; RunGuardChecks (GuardChecks.cpp) runs the groups.
#pragma once

#include "Kit.h"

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

// The reason of a check that only an enforcing system decides, with the self-test's words.
std::wstring NotEnforcedReason(const CKitRun& run);
// "error 5 (access denied)"-like text for a system error code: the number and the system's words.
std::wstring ErrorWords(DWORD dwError);
// A kernel object's owner, access list and label as SDDL, or why they cannot be read.
std::wstring KernelObjectSddl(HANDLE hObject);
// Bytes of a file as text, UTF-8 decoded; empty when it cannot be read.
std::wstring ReadTextFile(const std::wstring& path);
std::vector<std::wstring> SplitLines(const std::wstring& text);
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);
// The host's width as the kit names it in facts and messages.
const wchar_t* WidthName(EWidth eWidth);
// The DE-RUZ folder's child (empty: the folder itself).
std::wstring DeRuzPath(const CKitRun& run, const wchar_t* pszChild);
