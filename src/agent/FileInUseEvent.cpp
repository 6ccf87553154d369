/*
 * Creates the named event that marks a file as in use and lowers its integrity label.
 * CreateFileInUseEvent builds the name from the process id and the file name, has
 * CreateEventForEveryone create or open the event with the shared security descriptor, then
 * applies the label through the handle in two passes. Both passes end in ApplyLowLabel, which
 * finds its system routines at run time. Only the event itself decides success; the label is an
 * extra.
 */
#include "agent/FileInUseEvent.h"

#include "agent/AgentContract.h"
#include "agent/OsInfo.h"
#include "common/Handles.h"
#include "common/Log.h"
#include "common/PathSplit.h"
#include "common/SafeStr.h"

#include <sddl.h>
#include <string.h>

namespace {

// Size of the local copy of the name, which is the text passed to CreateEventW and written to the
// log.
const size_t EVENT_NAME_COPY_CCH = 1024;

// Mandatory label ACE, no write-up, low integrity level.
const wchar_t LOW_LABEL_SDDL[] = L"S:(ML;;NW;;;LW)";

typedef BOOL(WINAPI* PFN_CONVERT_SDDL_TO_SD)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
typedef BOOL(WINAPI* PFN_GET_SD_SACL)(PSECURITY_DESCRIPTOR, LPBOOL, PACL*, LPBOOL);
typedef BOOL(WINAPI* PFN_SET_KERNEL_OBJECT_SECURITY)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);

// A block that the system allocated with LocalAlloc, freed with LocalFree.
class CLocalBlock {
public:
    CLocalBlock() : m_p(NULL) {}
    ~CLocalBlock()
    {
        if (m_p != NULL) LocalFree(m_p);
    }
    CLocalBlock(const CLocalBlock&) = delete;
    CLocalBlock& operator=(const CLocalBlock&) = delete;

    // For one call only: a second block stored here would replace the first, which would then
    // never be freed.
    void** Out() { return &m_p; }
    void* Get() const { return m_p; }

private:
    void* m_p;
};

template <typename PFN>
PFN LookUp(HMODULE hModule, const char* pszName)
{
    // The step through void* keeps compilers from warning about a cast between unlike function
    // types. A routine that is not exported comes back as null.
    return reinterpret_cast<PFN>(reinterpret_cast<void*>(GetProcAddress(hModule, pszName)));
}

// The label routines are looked up at run time: systems before Vista lack some of them.
// bLog chooses between SetLowLabelToObject's messages and SetLowLabelSilently's silence.
BOOL ApplyLowLabel(HANDLE hObject, bool bLog)
{
    CModule clsAdvapi(LoadLibraryW(L"advapi32"));
    if (clsAdvapi.Get() == NULL) {
        if (bLog) WriteLog(LOG_ERROR, L"SetLowLabelToObject() -> LoadLibraryW(advapi32) failed!! : %d", GetLastError());
        return FALSE;
    }
    PFN_CONVERT_SDDL_TO_SD pfnConvert =
        LookUp<PFN_CONVERT_SDDL_TO_SD>(clsAdvapi.Get(), "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    PFN_GET_SD_SACL pfnGetSacl = LookUp<PFN_GET_SD_SACL>(clsAdvapi.Get(), "GetSecurityDescriptorSacl");
    PFN_SET_KERNEL_OBJECT_SECURITY pfnSetSecurity =
        LookUp<PFN_SET_KERNEL_OBJECT_SECURITY>(clsAdvapi.Get(), "SetKernelObjectSecurity");
    // All three are needed, so nothing is attempted with a partial set. This exit writes no
    // message, whatever bLog says.
    if (pfnConvert == NULL || pfnGetSacl == NULL || pfnSetSecurity == NULL) return FALSE;

    CLocalBlock clsDescriptor;
    if (!pfnConvert(LOW_LABEL_SDDL, SDDL_REVISION_1, clsDescriptor.Out(), NULL)) {
        if (bLog) {
            WriteLog(LOG_ERROR,
                     L"SetLowLabelToObject() -> ConvertStringSecurityDescriptorToSecurityDescriptorW() fails! "
                     L"GetLastError=%d",
                     GetLastError());
        }
        return FALSE;
    }

    // The label travels in the descriptor's SACL; only that part of it is applied.
    BOOL bSaclPresent = FALSE, bSaclDefaulted = FALSE;
    PACL pSacl = NULL;
    if (!pfnGetSacl(clsDescriptor.Get(), &bSaclPresent, &pSacl, &bSaclDefaulted)) {
        if (bLog)
            WriteLog(LOG_ERROR, L"SetLowLabelToObject() -> GetSecurityDescriptorSacl() fails! GetLastError=%d",
                     GetLastError());
        return FALSE;
    }

    // LABEL_SECURITY_INFORMATION limits the change to the label, so the DACL given at creation
    // stays. The handle needs WRITE_OWNER access, which CreateEventW's request for full access
    // includes.
    if (!pfnSetSecurity(hObject, LABEL_SECURITY_INFORMATION, clsDescriptor.Get())) {
        if (bLog)
            WriteLog(LOG_ERROR, L"SetLowLabelToObject() -> SetNamedSecurityInfo() fails! GetLastError=%d",
                     GetLastError());
        return FALSE;
    }
    if (bLog) WriteLog(LOG_INFO, L"SetLowLabelToObject() -> SetNamedSecurityInfo() success");
    return TRUE;
}

}  // namespace

BOOL FormatFileInUseEventName(DWORD dwProcessId, const wchar_t* pszPath, wchar_t* pszName)
{
    // Cleared before the path is checked, so a null path still leaves a terminated text. pszName
    // itself must not be null.
    pszName[0] = L'\0';
    if (pszPath == NULL) return FALSE;
    wchar_t szFileName[FILE_NAME_WITH_EXT_CCH];
    memset(szFileName, 0, sizeof(szFileName));
    GetFileNameWithExt(szFileName, pszPath);
    return FormatMaxPath(pszName, FILE_IN_USE_EVENT_FORMAT, dwProcessId, szFileName) >= 0;
}

BOOL CreateFileInUseEvent(const wchar_t* pszPath, HANDLE* phSlot)
{
    if (phSlot == NULL || pszPath == NULL) return FALSE;

    DWORD dwProcessId = GetCurrentProcessId();
    wchar_t szEventName[FILE_IN_USE_NAME_CCH];
    memset(szEventName, 0, sizeof(szEventName));
    // The result is not needed: the path is known to be non-null, and an empty name would be
    // turned down by CreateEventForEveryone.
    FormatFileInUseEventName(dwProcessId, pszPath, szEventName);
    WriteLog(LOG_INFO, L"       ///////// 03 Function dwProcessId : %lu ", dwProcessId);

    HANDLE hEvent = CreateEventForEveryone(szEventName);
    if (hEvent == NULL) return FALSE;

    // The silent pass comes first and may already do the work; the second one reports.
    SetLowLabelSilently(hEvent);
    // Neither label result is looked at. An event without the low label still counts as created,
    // and its handle goes to the caller.
    SetLowLabelToObject(szEventName, hEvent);

    *phSlot = hEvent;
    return TRUE;
}

HANDLE CreateEventForEveryone(const wchar_t* lpszEventName, CEventSecurity& clsSecurity)
{
    if (lpszEventName == NULL) {
        WriteLog(LOG_ERROR, L"CreateEventForEveryone() -> Invalid params! lpszEventName == NULL");
        return NULL;
    }
    if (lpszEventName[0] == L'\0') {
        WriteLog(LOG_ERROR, L"CreateEventForEveryone() -> Invalid params! Length of lpszEventName is ZERO");
        return NULL;
    }

    wchar_t szName[EVENT_NAME_COPY_CCH];
    memset(szName, 0, sizeof(szName));
    CopyStringCut(szName, EVENT_NAME_COPY_CCH, lpszEventName);

    // The result names the stage that failed. The last error belongs to that stage, so it is read
    // before any other call can replace it.
    EventSecurityResult nSecurity = clsSecurity.Build();
    if (nSecurity == EVSEC_DESCRIPTOR_FAILED) {
        WriteLog(LOG_ERROR, L"CreateEventForEveryone() -> InitializeSecurityDescriptor() fails! GetLastError=%d",
                 GetLastError());
        return NULL;
    }
    if (nSecurity == EVSEC_DACL_FAILED) {
        WriteLog(LOG_ERROR, L"CreateEventForEveryone() -> SetSecurityDescriptorDacl() fails! GetLastError=%d",
                 GetLastError());
        return NULL;
    }

    HANDLE hEvent = CreateEventW(clsSecurity.GetAttributes(), FALSE, FALSE, szName);
    // Read at once, on success too: a valid handle with ERROR_ALREADY_EXISTS means that the event
    // was there before. CreateEventW then ignores the security descriptor and the initial state
    // passed here, and logging first could overwrite the code.
    DWORD dwError = GetLastError();
    if (hEvent == NULL) {
        WriteLog(LOG_ERROR, L"CreateEventForEveryone() -> CreateEvent(%s) fails! GetLastError=%d", szName, dwError);
        return NULL;
    }
    if (dwError == ERROR_ALREADY_EXISTS) {
        WriteLog(LOG_INFO, L"CreateEventForEveryone() -> CreateEvent(%s) success. But, Already EXISTS!", szName);
    } else {
        WriteLog(LOG_INFO, L"CreateEventForEveryone() -> CreateEvent(%s) success", szName);
    }
    return hEvent;
}

BOOL SetLowLabelToObject(const wchar_t* lpszMapName, HANDLE hObject)
{
    if (lpszMapName == NULL) {
        WriteLog(LOG_ERROR, L"SetLowLabelToObject() -> Invalid params! lpszMapName == NULL");
        return FALSE;
    }
    if (lpszMapName[0] == L'\0') {
        WriteLog(LOG_ERROR, L"SetLowLabelToObject() -> Invalid params! Length of lpszMapName is ZERO");
        return FALSE;
    }

    // Integrity labels exist from Windows Vista on.
    if (ProcessOsInfo().m_nEdition < OS_EDITION_WINDOWS_VISTA) {
        // One comparison is enough because the codes of Windows Server 2003 and earlier end at 27
        // in the name table, and Vista's is 28. An unidentified system is turned away as well.
        WriteLog(LOG_ERROR, L"SetLowLabelToObject() -> This function is allowed to WindowsVista or later!");
        return FALSE;
    }
    return ApplyLowLabel(hObject, true);
}

void SetLowLabelSilently(HANDLE hObject)
{
    // There is no version check here; on a system without the label routines ApplyLowLabel just
    // returns FALSE, which is dropped.
    ApplyLowLabel(hObject, false);
}
