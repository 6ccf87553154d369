/* The recording companion library: the builds of the tests in the bin folder, which the
   tests install as ZMRPE.dll, and the variables that name the files it records its calls
   and its life in. The verification kit builds it once more as ZMRPE.dll or ZMRPE64.dll
   (tools/verify/companion). Plain C, for the library itself, the tests and the kit. */
#pragma once

#define FAKE_ZMRPE_DLL L"fakezmrpe.dll"           /* every entry point */
#define FAKE_ZMRPE_NO04_DLL L"fakezmrpe_no04.dll" /* all but nfpproc04 */
#define FAKE_ZMRPE_NO06_DLL L"fakezmrpe_no06.dll" /* all but nfpproc06 */
#define FAKE_ZMRPE_DEP_DLL L"fakezmrpe_dep.dll"   /* every entry point, and imports the dependency */

/* The library that fakezmrpe_dep.dll imports: built as FAKE_ZMRPE_DEPENDENCY_BUILD, found
   by the loader only under FAKE_ZMRPE_DEPENDENCY_DLL, which no file in the bin folder has. */
#define FAKE_ZMRPE_DEPENDENCY_BUILD L"fakezmrpedep.dll"
#define FAKE_ZMRPE_DEPENDENCY_DLL L"ZMRPEDEP.dll"

/* Each call appends a line to this file: "nfpproc04 <tick>" for nfpproc04, the entry
   point's name alone for the others. Unset: nothing is recorded. */
#define FAKE_ZMRPE_CALLS_VARIABLE L"ZED_FAKE_ZMRPE_CALLS"

/* Every build appends its life to this file: "attach" when loaded, "dependency <path>"
   right after for the build with the dependency (the file it was loaded from), and
   "detach process-end" (lpReserved non-null) or "detach unload" (FreeLibrary) when it
   goes. Unset: nothing is recorded. */
#define FAKE_ZMRPE_EVENTS_VARIABLE L"ZED_FAKE_ZMRPE_EVENTS"
