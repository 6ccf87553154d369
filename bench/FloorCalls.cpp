#include "FloorCalls.h"

#include "agent/AgentContract.h"
#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "agent/EncryptRequest.h"
#include "common/DeRuzPath.h"
#include "common/Handles.h"
#include "common/HostProcessName.h"
#include "common/SafeStr.h"

#include <sddl.h>

namespace zedbench {

namespace {

typedef BOOL(WINAPI* PFN_CONVERT_SDDL)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
typedef BOOL(WINAPI* PFN_SET_KERNEL_OBJECT_SECURITY)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);

template <typename PFN>
PFN LookUp(HMODULE hModule, const char* pszName)
{
    // The step through void* avoids compiler warnings about casting between unlike function types.
    return reinterpret_cast<PFN>(reinterpret_cast<void*>(GetProcAddress(hModule, pszName)));
}

// Gives the object a low mandatory label with no-write-up, so that low-integrity processes may
// open it for modification too. A failure is silent and leaves the object as it was.
void ApplyLowLabel(HANDLE hObject)
{
    CModule clsAdvapi(LoadLibraryW(L"advapi32"));
    auto pfnConvert = LookUp<PFN_CONVERT_SDDL>(clsAdvapi.Get(), "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    auto pfnSetSecurity = LookUp<PFN_SET_KERNEL_OBJECT_SECURITY>(clsAdvapi.Get(), "SetKernelObjectSecurity");
    // The result is dropped on purpose: only the cost of the lookup counts here.
    LookUp<FARPROC>(clsAdvapi.Get(), "GetSecurityDescriptorSacl");
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    if (pfnConvert == NULL || pfnSetSecurity == NULL ||
        !pfnConvert(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1, &pDescriptor, NULL))
        return;
    // LABEL_SECURITY_INFORMATION limits the change to the label; owner and DACL stay untouched.
    pfnSetSecurity(hObject, LABEL_SECURITY_INFORMATION, pDescriptor);
    LocalFree(pDescriptor);
}

// A path too long for the buffer or a directory of that name counts as a missing file.
bool AgentFilesPresent()
{
    wchar_t szDeRuz[MAX_PATH];
    if (!GetDeRuzDirectory(szDeRuz)) return false;
    for (const wchar_t* pszName : AGENT_PROGRAM_FILES) {
        wchar_t szPath[MAX_PATH];
        if (FormatMaxPath(szPath, L"%s\\%s", szDeRuz, pszName) < 0) return false;
        DWORD dwAttributes = GetFileAttributesW(szPath);
        if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    }
    return true;
}

// The full paths, and for an existing destination what opens under both names: the test
// that no device and no second spelling of the source is the destination.
bool DestinationIsAnotherFile(const std::wstring& source, const std::wstring& destination)
{
    wchar_t szSource[MAX_PATH], szDestination[MAX_PATH];
    if (GetFullPathNameW(source.c_str(), MAX_PATH, szSource, NULL) == 0 ||
        GetFullPathNameW(destination.c_str(), MAX_PATH, szDestination, NULL) == 0)
        return false;
    // A destination that does not exist yet cannot be the source, so nothing needs opening.
    if (GetFileAttributesW(szDestination) == INVALID_FILE_ATTRIBUTES) return true;
    // Asking for attributes only and sharing everything lets the open succeed beside most other
    // users of the file.
    const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    CHandle hDestination(CreateFileW(szDestination, FILE_READ_ATTRIBUTES, dwShare, NULL, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, NULL));
    CHandle hSource(
        CreateFileW(szSource, FILE_READ_ATTRIBUTES, dwShare, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
    BY_HANDLE_FILE_INFORMATION stSource, stDestination;
    // Volume serial and file index identify the file itself, so a hard link or short name of the
    // source is caught although the paths differ. A handle that failed to open makes the answer
    // false.
    return GetFileType(hDestination.Get()) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(hDestination.Get(), &stDestination) &&
           GetFileInformationByHandle(hSource.Get(), &stSource) &&
           !(stSource.dwVolumeSerialNumber == stDestination.dwVolumeSerialNumber &&
             stSource.nFileIndexHigh == stDestination.nFileIndexHigh &&
             stSource.nFileIndexLow == stDestination.nFileIndexLow);
}

// Returns a pointer into path, valid only while that string lives unchanged. For C:\a\b.doc the
// last backslash is at 4, so the result starts at 5: b.doc. Without a backslash it is the whole
// string.
const wchar_t* FileNameOf(const std::wstring& path)
{
    size_t nSlash = path.find_last_of(L'\\');
    return path.c_str() + (nSlash == std::wstring::npos ? 0 : nSlash + 1);
}

}  // namespace

HANDLE FloorFileInUseEvent(const wchar_t* pszFileName, CEventSecurity& clsSecurity)
{
    wchar_t szName[MAX_PATH];
    if (FormatMaxPath(szName, FILE_IN_USE_EVENT_FORMAT, GetCurrentProcessId(), pszFileName) < 0) return NULL;
    // Auto-reset and initially unsignalled; the process id in the name keeps processes apart.
    HANDLE hEvent = CreateEventW(clsSecurity.GetAttributes(), FALSE, FALSE, szName);
    if (hEvent == NULL) return NULL;
    ApplyLowLabel(hEvent);
    ApplyLowLabel(hEvent);
    return hEvent;
}

bool FloorRequest(const std::wstring& source, const std::wstring& destination, CEventSecurity& clsSecurity,
                  DWORD dwWaitMs)
{
    CHandle hInUse(FloorFileInUseEvent(FileNameOf(source), clsSecurity));
    if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES || !AgentFilesPresent()) return false;
    if (!DestinationIsAnotherFile(source, destination) || !CopyFileW(source.c_str(), destination.c_str(), FALSE) ||
        GetFileAttributesW(destination.c_str()) == INVALID_FILE_ATTRIBUTES)  // the copy's read-only test
        return false;

    CHandle hRequestEvent(OpenEventW(AGENT_REQUEST_EVENT_ACCESS, FALSE, AGENT_REQUEST_EVENT_NAME));
    CHandle hMutex(OpenMutexW(AGENT_REQUEST_MUTEX_ACCESS, FALSE, AGENT_REQUEST_MUTEX_NAME));
    CEncAreaView clsView;
    if (!hRequestEvent.Holds() || !hMutex.Holds() ||
        clsView.Open(AGENT_REQUEST_AREA_ACCESS) != CEncAreaView::AREA_MAPPED)
        return false;

    WaitForSingleObject(hMutex.Get(), INFINITE);
    DWORD dwSlot = 0;
    while (dwSlot < ENC_SLOT_COUNT && *EncSlotDword(clsView.Get(), ENC_FIELD_SLOT_STATE, dwSlot) != ENC_SLOT_FREE)
        ++dwSlot;
    wchar_t szReply[REPLY_EVENT_NAME_CCH];
    CHandle hReply;
    if (dwSlot < ENC_SLOT_COUNT &&
        FormatReplyEventName(GetCurrentProcessId(), GetCurrentThreadId(), GetTickCount(), dwSlot, szReply))
        hReply.Reset(CreateEventW(clsSecurity.GetAttributes(), FALSE, FALSE, szReply));
    if (!hReply.Holds()) {
        ReleaseMutex(hMutex.Get());
        return false;
    }
    void* pArea = clsView.Get();
    *EncSlotDword(pArea, ENC_FIELD_SLOT_STATE, dwSlot) = ENC_SLOT_CLAIMED;
    CopyStringCut(EncSlotText(pArea, ENC_FIELD_TARGET_PATH, dwSlot), ENC_TARGET_PATH_MAX_CHARS + 1,
                  destination.c_str());
    CopyStringCut(EncSlotText(pArea, ENC_FIELD_HOST_PROCESS, dwSlot), ENC_SLOT_TEXT_MAX_CHARS + 1, g_szHostProcessName);
    *EncSlotDword(pArea, ENC_FIELD_SLOT_STATUS, dwSlot) = 0;
    EncSlotText(pArea, ENC_FIELD_SLOT_EXTRA, dwSlot)[0] = L'\0';
    CopyStringCut(EncSlotText(pArea, ENC_FIELD_REPLY_EVENT, dwSlot), ENC_SLOT_TEXT_MAX_CHARS + 1, szReply);
    ReleaseMutex(hMutex.Get());
    clsView.Unmap();

    SetEvent(hRequestEvent.Get());
    return WaitForSingleObject(hReply.Get(), dwWaitMs) == WAIT_OBJECT_0;
}

}  // namespace zedbench
