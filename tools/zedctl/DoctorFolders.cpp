// The DE-RUZ folder and its "policy", "dump" and "drmtmp" folders: present and folders,
// "dump" and "drmtmp" writable by this user (tried and removed again), and the access list
// of each as read. Under Wine no access list is enforced, so the write test passes there
// where Windows may refuse; the access list shows what Windows would check.
#include "Doctor.h"

#include "Zedctl.h"
#include "agent/AgentContract.h"
#include "common/Handles.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

struct SDoctorFolder {
    const wchar_t* pszName;  // below the DE-RUZ folder; empty for the folder itself
    const wchar_t* pszId;
    const wchar_t* pszUse;  // what the library does there
    bool bWritten;          // the library writes files there, as the user
};

const SDoctorFolder g_staFolders[] = {
    {L"", L"deruz", L"the agent's files and the companion library", false},
    {POLICY_STORE_FOLDER, L"policy", L"the agent's policy store and deruz.ini", false},
    {L"dump", L"dump", L"the library's log", true},
    {POLICY_CACHE_FOLDER, L"drmtmp", L"the library's copy of the policy", true},
};

// The folder's access list as SDDL text, or why it cannot be read.
bool ReadAccessList(const std::wstring& path, std::wstring* pText)
{
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    DWORD dwError =
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                              NULL, NULL, NULL, NULL, &pDescriptor);
    if (dwError != ERROR_SUCCESS) {
        *pText = ErrorText(dwError);
        return false;
    }
    LPWSTR pszSddl = NULL;
    BOOL bConverted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
        pDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &pszSddl, NULL);
    dwError = GetLastError();
    LocalFree(pDescriptor);
    if (!bConverted) {
        *pText = ErrorText(dwError);
        return false;
    }
    *pText = pszSddl;
    LocalFree(pszSddl);
    return true;
}

// Creates a file of this process's own name in the folder and writes to it, as the library
// writes its log and its cache there; then removes it. False when the create or the write
// is refused; *pRemoveError says why the file could not be removed again (empty when it was).
bool TryWrite(const std::wstring& folder, std::wstring* pError, std::wstring* pPath, std::wstring* pRemoveError)
{
    *pPath = folder + L"\\zedctl-doctor-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    CHandle hFile(CreateFileW(pPath->c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, NULL));
    if (!hFile.Holds()) {
        *pError = L"cannot create a file: " + ErrorText(GetLastError());
        return false;
    }
    const char szProbe[] = "zedctl doctor write test\r\n";
    DWORD cbWritten = 0;
    bool bWritten =
        WriteFile(hFile.Get(), szProbe, sizeof(szProbe) - 1, &cbWritten, NULL) && cbWritten == sizeof(szProbe) - 1;
    if (!bWritten) *pError = L"cannot write a file: " + ErrorText(GetLastError());
    hFile.Close();
    if (!DeleteFileW(pPath->c_str())) *pRemoveError = ErrorText(GetLastError());
    return bWritten;
}

}  // namespace

void CheckDeRuzFolders(const std::wstring& deRuzDir, CDoctorReport* pclsReport)
{
    for (const SDoctorFolder& stFolder : g_staFolders) {
        std::wstring path = stFolder.pszName[0] ? deRuzDir + L"\\" + stFolder.pszName : deRuzDir;
        std::wstring id = std::wstring(stFolder.pszId) + L".folder";
        DWORD dwAttributes = GetFileAttributesW(path.c_str());
        if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
            pclsReport->Add(DOCTOR_FAIL, id,
                            path + L" is missing (" + ErrorText(GetLastError()) + L"); it holds " + stFolder.pszUse,
                            L"reinstall the agent, or have its installer create the folder");
            continue;
        }
        if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            pclsReport->Add(DOCTOR_FAIL, id, path + L" is a file, not a folder; it must hold " + stFolder.pszUse,
                            L"remove the file and reinstall the agent, which creates the folder");
            continue;
        }
        pclsReport->Add(DOCTOR_OK, id, path + L" is a folder");

        std::wstring acl;
        if (ReadAccessList(path, &acl)) {
            pclsReport->Add(DOCTOR_OK, std::wstring(stFolder.pszId) + L".acl", L"access list as read: " + acl);
        } else {
            pclsReport->Add(DOCTOR_WARN, std::wstring(stFolder.pszId) + L".acl",
                            L"the access list cannot be read (" + acl + L")",
                            L"read it as an administrator: icacls " + path);
        }

        if (!stFolder.bWritten) continue;
        std::wstring error, probe, removeError;
        if (TryWrite(path, &error, &probe, &removeError)) {
            pclsReport->Add(DOCTOR_OK, std::wstring(stFolder.pszId) + L".write",
                            L"this user can create and write files in " + path + L" (tried, and removed)");
        } else {
            pclsReport->Add(DOCTOR_FAIL, std::wstring(stFolder.pszId) + L".write",
                            L"this user " + error + L" in " + path,
                            L"grant users the right to create and write files there (see docs/admin.md)");
        }
        if (!removeError.empty()) {
            pclsReport->Add(DOCTOR_WARN, std::wstring(stFolder.pszId) + L".cleanup",
                            L"the test file " + probe + L" could not be removed (" + removeError + L")",
                            L"remove it by hand");
        }
    }
}
