// The DE-RUZ folder and its "policy", "dump" and "drmtmp" folders: present and folders,
// "dump" and "drmtmp" writable by this user (tried and removed again), and the access list
// of each as read. Under Wine no access list is enforced, so the write test passes there
// where Windows may refuse; the access list shows what Windows would check.
#include "Doctor.h"

#include "AccessJudge.h"
#include "Zedctl.h"
#include "agent/AgentContract.h"
#include "common/Handles.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

enum FolderWrite {
    FOLDER_NOT_WRITTEN,  // "deruz": nobody but the agent writes here
    FOLDER_REFUSES,      // "policy": a create by a user must fail
    FOLDER_WRITTEN,      // "dump", "drmtmp": the library writes here as the user
};

struct SDoctorFolder {
    const wchar_t* pszName;  // below the DE-RUZ folder; empty for the folder itself
    const wchar_t* pszId;
    const wchar_t* pszUse;  // what the library does there
    FolderWrite eWrite;
};

const SDoctorFolder g_staFolders[] = {
    {L"", L"deruz", L"the agent's files and the companion library", FOLDER_NOT_WRITTEN},
    {POLICY_STORE_FOLDER, L"policy", L"the agent's policy store and deruz.ini", FOLDER_REFUSES},
    {L"dump", L"dump", L"the library's log", FOLDER_WRITTEN},
    {POLICY_CACHE_FOLDER, L"drmtmp", L"the library's copy of the policy", FOLDER_WRITTEN},
};

// The lines of docs/admin.md's deployment that put a place's access list right.
std::wstring AccessFix(const std::wstring& path, const wchar_t* pszId)
{
    std::wstring id = pszId;
    if (id == L"deruz")
        return L"icacls " + path +
               L" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-11:(OI)(CI)RX";
    if (id == L"dump" || id == L"drmtmp") return L"icacls " + path + L" /inheritance:e /grant *S-1-5-11:(OI)(CI)M";
    if (id == L"policy") return L"icacls " + path + L" /reset /t";
    return L"icacls " + path + L" /reset";  // a file of the agent: as its folder
}

// The place's findings and its descriptor as SDDL text, or why it cannot be read.
bool ReadAccessList(const std::wstring& path, AccessPlace ePlace, std::vector<SAccessFinding>* pFindings,
                    std::wstring* pText)
{
    DWORD dwError = ERROR_SUCCESS;
    if (JudgePlace(path, ePlace, CurrentUserSidUnlessAdmin(), pFindings, pText, &dwError)) return true;
    *pText = ErrorText(dwError);
    return false;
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

void CheckAccess(const std::wstring& path, bool bAgentOnly, const std::wstring& id, const std::wstring& fix,
                 CDoctorReport* pclsReport)
{
    std::vector<SAccessFinding> findings;
    std::wstring text;
    if (!ReadAccessList(path, bAgentOnly ? ACCESS_AGENT_ONLY : ACCESS_USER_WRITABLE, &findings, &text)) {
        pclsReport->Add(DOCTOR_WARN, id, L"the access list of " + path + L" cannot be read (" + text + L")",
                        L"read it as an administrator: icacls " + path);
        return;
    }
    bool bFound = false;
    for (const SAccessFinding& stFinding : findings) {
        if (stFinding.eLevel == DOCTOR_OK) continue;
        bFound = true;
        std::wstring action = fix;
        if (stFinding.reason.rfind(L"owned by ", 0) == 0) action = L"icacls " + path + L" /setowner *S-1-5-32-544";
        if (stFinding.reason.find(L"low integrity label") != std::wstring::npos)
            action = L"icacls " + path + L" /setintegritylevel M";
        pclsReport->Add(stFinding.eLevel, id, path + L" " + stFinding.reason + L" (" + text + L")", action);
    }
    if (bFound) return;
    std::wstring reason = path + (bAgentOnly ? L": only the agent's administrators may change it"
                                             : L": every user may create and rewrite files");
    for (const SAccessFinding& stFinding : findings) reason += L"; " + stFinding.reason;
    pclsReport->Add(DOCTOR_OK, id, reason + L" (" + text + L")");
}

void CheckDeRuzFolders(const std::wstring& deRuzDir, CDoctorReport* pclsReport)
{
    const std::wstring master = deRuzDir + L"\\" + POLICY_STORE_FOLDER + L"\\" + POLICY_STORE_FILE;
    const bool bMaster = GetFileAttributesW(master.c_str()) != INVALID_FILE_ATTRIBUTES;
    for (const SDoctorFolder& stFolder : g_staFolders) {
        std::wstring path = stFolder.pszName[0] ? deRuzDir + L"\\" + stFolder.pszName : deRuzDir;
        std::wstring id = std::wstring(stFolder.pszId) + L".folder";
        const bool bUserFolder = stFolder.eWrite == FOLDER_WRITTEN;
        const std::wstring create =
            L"mkdir " + path + (bUserFolder ? L", then " + AccessFix(path, stFolder.pszId) : std::wstring());
        DWORD dwAttributes = GetFileAttributesW(path.c_str());
        if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
            std::wstring why = ErrorText(GetLastError());
            if (std::wstring(stFolder.pszId) == L"dump") {
                pclsReport->Add(DOCTOR_WARN, id,
                                path + L" is missing (" + why +
                                    L"): no host writes a log; leave it away only "
                                    L"where no log is wanted",
                                L"where a log is wanted: " + create);
            } else if (std::wstring(stFolder.pszId) == L"drmtmp") {
                pclsReport->Add(
                    DOCTOR_WARN, id,
                    path + L" is missing (" + why + L"): " +
                        (bMaster ? L"every host loads the list from the master, and the cache cannot be kept"
                                 : L"the cache cannot be kept once a master is written"),
                    create);
            } else {
                pclsReport->Add(DOCTOR_FAIL, id, path + L" is missing (" + why + L"); it holds " + stFolder.pszUse,
                                std::wstring(L"reinstall the agent, whose installer creates it: ") + create);
            }
            continue;
        }
        if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            pclsReport->Add(DOCTOR_FAIL, id, path + L" is a file, not a folder; it must hold " + stFolder.pszUse,
                            L"remove the file (del " + path + L"), then " + create);
            continue;
        }
        pclsReport->Add(DOCTOR_OK, id, path + L" is a folder");

        CheckAccess(path, !bUserFolder, std::wstring(stFolder.pszId) + L".acl", AccessFix(path, stFolder.pszId),
                    pclsReport);

        if (stFolder.eWrite == FOLDER_NOT_WRITTEN) continue;
        const std::wstring writeId = std::wstring(stFolder.pszId) + L".write";
        if (!bUserFolder && CurrentUserSidUnlessAdmin().empty()) {
            pclsReport->Add(DOCTOR_OK, writeId,
                            L"not tried: this user is an administrator, who may write " + path +
                                L"; run doctor as a user of the mail client to try it");
            continue;
        }
        std::wstring error, probe, removeError;
        bool bWritten = TryWrite(path, &error, &probe, &removeError);
        if (bUserFolder && bWritten) {
            pclsReport->Add(DOCTOR_OK, writeId,
                            L"this user can create and write files in " + path + L" (tried, and removed)");
        } else if (bUserFolder) {
            pclsReport->Add(DOCTOR_FAIL, writeId, L"this user " + error + L" in " + path,
                            AccessFix(path, stFolder.pszId));
        } else if (bWritten) {
            pclsReport->Add(DOCTOR_FAIL, writeId,
                            L"this user can create and write files in " + path +
                                L" (tried, and removed): any user can plant deruz.ini or the store",
                            AccessFix(path, stFolder.pszId));
        } else {
            pclsReport->Add(DOCTOR_OK, writeId, L"this user " + error + L" in " + path + L", as it must be");
        }
        if (!removeError.empty()) {
            pclsReport->Add(DOCTOR_WARN, std::wstring(stFolder.pszId) + L".cleanup",
                            L"the test file " + probe + L" could not be removed (" + removeError + L")",
                            L"remove it by hand: del " + probe);
        }
    }
}
