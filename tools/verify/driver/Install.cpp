// zeded4ed-verify install and remove. install writes a line into its record before each
// step, so that remove undoes every step begun, also after a crash halfway; each undo
// works when its object is gone already.
#include "Driver.h"

#include "AccessJudge.h"

#include "agent/AgentContract.h"
#include "common/DeRuzPath.h"
#include "common/Handles.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

constexpr wchar_t RECORD_FILE[] = L"install.txt";
constexpr wchar_t BACKUP_FOLDER[] = L"backup";
constexpr wchar_t BACKUP_ACL_FILE[] = L"access-lists.txt";
constexpr wchar_t TEST_FILE_TEXT[] = L"zeded4ed-verify: a marked test file in place of the agent's program file\r\n";

// docs/admin.md "Deployment": the folders and their access lists.
struct SKitFolder {
    const wchar_t* pszName;  // below DE-RUZ; empty: DE-RUZ itself
    const wchar_t* pszSddl;
    // For the folders that users write: the same grant to Everyone too, for a system that
    // keeps a file's access list only as its mode bits (Wine keeps the owner's and
    // Everyone's grants, and drops the one to Authenticated Users). Null for the others.
    const wchar_t* pszModeBitsSddl;
};
const SKitFolder g_astFolders[] = {
    {L"", L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)", nullptr},
    {L"policy", L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;AU)", nullptr},
    {L"drmtmp", L"D:AI(A;OICI;0x1301bf;;;AU)(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;AU)",
     L"D:AI(A;OICI;0x1301bf;;;AU)(A;OICI;0x1301bf;;;WD)(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;AU)"},
    {L"dump", L"D:AI(A;OICI;0x1301bf;;;AU)(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;AU)",
     L"D:AI(A;OICI;0x1301bf;;;AU)(A;OICI;0x1301bf;;;WD)(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;AU)"},
};
// The kit's state: users read the journal; the backup is the administrators' alone.
constexpr wchar_t STATE_SDDL[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)";
constexpr wchar_t BACKUP_SDDL[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The service's copy: only administrators may replace what LocalSystem runs.
constexpr wchar_t PROGRAM_SDDL[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// Interactive users may start, stop and query the service, nothing else.
constexpr wchar_t SERVICE_SDDL[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;RPWPLC;;;IU)";

struct SCompanion {
    const wchar_t* pszWidth;
    const wchar_t* pszFile;
};
const SCompanion g_astCompanions[] = {{L"x86", AGENT_COMPANION_DLL_32},
                                      {L"x86", KIT_COMPANION_DEPENDENCY_DLL_32},
                                      {L"x64", AGENT_COMPANION_DLL_64},
                                      {L"x64", KIT_COMPANION_DEPENDENCY_DLL_64}};

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Appends one line to the record and flushes it, before the step it names is taken.
bool Record(const std::wstring& line)
{
    std::wstring path = KitStateDir() + L"\\" + RECORD_FILE;
    CHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, NULL));
    if (!file.Holds()) return false;
    std::string utf8 = WideToUtf8(line + L"\r\n");
    DWORD dwDone = 0;
    return WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &dwDone, NULL) && dwDone == utf8.size();
}

std::vector<std::wstring> ReadRecord()
{
    std::vector<std::wstring> lines;
    std::wstring path = KitStateDir() + L"\\" + RECORD_FILE;
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    if (!file.Holds()) return lines;
    std::string raw;
    char buffer[4096];
    DWORD cbRead = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &cbRead, NULL) && cbRead > 0) raw.append(buffer, cbRead);
    size_t start = 0, end = 0;
    while ((end = raw.find("\r\n", start)) != std::string::npos) {
        lines.push_back(Utf8ToWide(raw.substr(start, end - start)));
        start = end + 2;
    }
    return lines;
}

bool HasRecord(const std::vector<std::wstring>& lines, const std::wstring& line)
{
    for (const std::wstring& each : lines)
        if (each == line) return true;
    return false;
}

DWORD SetAccessList(const std::wstring& path, const wchar_t* pszSddl)
{
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(pszSddl, SDDL_REVISION_1, &pDescriptor, NULL))
        return GetLastError();
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pDacl = NULL;
    SECURITY_DESCRIPTOR_CONTROL wControl = 0;
    DWORD dwRevision = 0;
    GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted);
    GetSecurityDescriptorControl(pDescriptor, &wControl, &dwRevision);
    SECURITY_INFORMATION nInfo =
        DACL_SECURITY_INFORMATION |
        ((wControl & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    DWORD dwError =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, nInfo, NULL, NULL, pDacl, NULL);
    LocalFree(pDescriptor);
    return dwError;
}

std::wstring AccessListOf(const std::wstring& path)
{
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, NULL, NULL,
                              &pDescriptor) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t* pszSddl = NULL;
    std::wstring sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(pDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &pszSddl, NULL))
        sddl = pszSddl;
    LocalFree(pszSddl);
    LocalFree(pDescriptor);
    return sddl;
}

// Copies a folder's tree and writes "relative path<TAB>SDDL" of each file and folder.
bool CopyTree(const std::wstring& from, const std::wstring& to, const std::wstring& relative, std::wstring* pAcls)
{
    if (!CreateDirectoryW(to.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    *pAcls += relative + L"\t" + AccessListOf(from) + L"\r\n";
    WIN32_FIND_DATAW stFind;
    HANDLE hFind = FindFirstFileW((from + L"\\*").c_str(), &stFind);
    if (hFind == INVALID_HANDLE_VALUE) return true;
    bool bDone = true;
    do {
        std::wstring name = stFind.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring sub = relative.empty() ? name : relative + L"\\" + name;
        if (stFind.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            bDone = CopyTree(from + L"\\" + name, to + L"\\" + name, sub, pAcls) && bDone;
        } else {
            bDone = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) && bDone;
            *pAcls += sub + L"\t" + AccessListOf(from + L"\\" + name) + L"\r\n";
        }
    } while (FindNextFileW(hFind, &stFind));
    FindClose(hFind);
    return bDone;
}

bool RestoreTree(const std::wstring& backup, const std::wstring& deruz, std::wstring* pError)
{
    std::wstring acls;
    {
        CHandle file(CreateFileW((backup + L"\\" + BACKUP_ACL_FILE).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                 OPEN_EXISTING, 0, NULL));
        std::string raw;
        char buffer[4096];
        DWORD cbRead = 0;
        while (file.Holds() && ReadFile(file.Get(), buffer, sizeof(buffer), &cbRead, NULL) && cbRead > 0)
            raw.append(buffer, cbRead);
        acls = Utf8ToWide(raw);
    }
    std::wstring acl;
    if (!CopyTree(backup + L"\\deruz", deruz, L"", &acl)) {
        *pError = L"cannot copy the backup back into " + deruz + L": " + ErrorText(GetLastError());
        return false;
    }
    // The copies get their own access lists back, folders first as they were written.
    size_t start = 0, end = 0;
    while ((end = acls.find(L"\r\n", start)) != std::wstring::npos) {
        std::wstring line = acls.substr(start, end - start);
        start = end + 2;
        size_t tab = line.find(L'\t');
        if (tab == std::wstring::npos || tab + 1 >= line.size()) continue;
        std::wstring relative = line.substr(0, tab);
        std::wstring path = relative.empty() ? deruz : deruz + L"\\" + relative;
        SetAccessList(path, line.substr(tab + 1).c_str());
    }
    return true;
}

// Whether the folder's list, as read back, lets every user create and write files there.
bool UsersMayWrite(const std::wstring& path)
{
    std::vector<SAccessFinding> findings;
    std::wstring sddl;
    DWORD dwError = ERROR_SUCCESS;
    if (!JudgePlace(path, ACCESS_USER_WRITABLE, std::wstring(), &findings, &sddl, &dwError)) return false;
    for (const SAccessFinding& stFinding : findings) {
        if (stFinding.eLevel == DOCTOR_FAIL) return false;
    }
    return true;
}

bool CreateFolderWithAcl(const std::wstring& path, const wchar_t* pszSddl, std::wstring* pError)
{
    if (!CreateDirectoryW(path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *pError = L"cannot create " + path + L": " + ErrorText(GetLastError());
        return false;
    }
    DWORD dwError = SetAccessList(path, pszSddl);
    if (dwError != ERROR_SUCCESS) {
        *pError = L"cannot set the access list of " + path + L": " + ErrorText(dwError);
        return false;
    }
    return true;
}

bool DeleteKitService(std::wstring* pError)
{
    CServiceHandle manager(OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT));
    if (!manager.Get()) {
        *pError = L"cannot connect to the service manager: " + ErrorText(GetLastError());
        return false;
    }
    CServiceHandle service(OpenServiceW(manager.Get(), KIT_SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service.Get()) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
        *pError = L"cannot open the service: " + ErrorText(GetLastError());
        return false;
    }
    if (!ServiceStop(30000, pError)) return false;
    if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        *pError = L"cannot delete the service: " + ErrorText(GetLastError());
        return false;
    }
    return true;
}

bool KitServiceExists()
{
    CServiceHandle manager(OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT));
    CServiceHandle service(manager.Get() ? OpenServiceW(manager.Get(), KIT_SERVICE_NAME, SERVICE_QUERY_STATUS) : NULL);
    return service.Get() != NULL;
}

int Fail(const std::wstring& message)
{
    ErrLine(message);
    return VERIFY_EXIT_CANNOT_RUN;
}

}  // namespace

int CmdInstall(const std::vector<std::wstring>& args)
{
    bool bForce = false;
    std::wstring fault;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--force") {
            bForce = true;
        } else if (args[i] == L"--agent-fault" && i + 1 < args.size() &&
                   (args[i + 1] == L"no-encrypt" || args[i + 1] == L"no-answer")) {
            fault = L"--" + args[++i];
        } else {
            ErrLine(L"install: unknown option " + args[i] + L"; see zeded4ed-verify --help");
            return VERIFY_EXIT_USAGE;
        }
    }
    SKitPaths paths;
    std::wstring error;
    if (!FindKitPaths(&paths, &error)) return Fail(error);
    if (!IsElevated()) return Fail(L"install: run it from an elevated prompt (as an administrator)");
    std::wstring stateDir = KitStateDir();
    if (Exists(stateDir + L"\\" + RECORD_FILE) || KitServiceExists())
        return Fail(L"install: the kit is installed already (or an install was not undone): run remove first");
    // %ProgramData% lets every user create folders: one that is there without a record may
    // be a user's, who as its owner could change its list again, or a link to elsewhere.
    // The service appends its journal there and remove restores the backup from there, both
    // with more rights than that user has: only a folder that install makes itself will do.
    if (Exists(stateDir))
        return Fail(L"install: " + stateDir +
                    L" is there without an install record (someone else may have made it): delete it, then run "
                    L"install again");
    for (const wchar_t* pszFile : AGENT_PROGRAM_FILES) {
        std::wstring path = paths.deruzDir + L"\\" + pszFile;
        if (Exists(path) && !bForce)
            return Fail(L"install: " + path + L" is there: this machine has an agent; --force installs all the same");
    }
    std::wstring companions[4];
    for (size_t i = 0; i < 4; ++i) {
        companions[i] = paths.kitDir + L"\\" + g_astCompanions[i].pszWidth + L"\\" + g_astCompanions[i].pszFile;
        if (!Exists(companions[i])) return Fail(L"install: the package lacks " + companions[i]);
    }
    std::wstring agentSim = paths.packageDir + L"\\x64\\agent-sim.exe";
    if (!Exists(agentSim)) return Fail(L"install: the package lacks " + agentSim);

    if (!CreateFolderWithAcl(stateDir, STATE_SDDL, &error)) return Fail(error);
    if (!Record(L"state")) return Fail(L"cannot write the install record: " + ErrorText(GetLastError()));

    // The backup first: nothing of the DE-RUZ folder changes before it is whole.
    std::wstring backup = stateDir + L"\\" + BACKUP_FOLDER;
    bool bDeruzExisted = Exists(paths.deruzDir);
    Record(bDeruzExisted ? L"backup" : L"no-backup");
    if (bDeruzExisted) {
        if (!CreateFolderWithAcl(backup, BACKUP_SDDL, &error)) return Fail(error);
        std::wstring acls;
        if (!CopyTree(paths.deruzDir, backup + L"\\deruz", L"", &acls) ||
            !WriteTextFile(backup + L"\\" + BACKUP_ACL_FILE, acls))
            return Fail(L"cannot keep a copy of " + paths.deruzDir + L": " + ErrorText(GetLastError()));
        Record(L"backup-complete");
    }

    Record(L"deruz");
    for (const SKitFolder& stFolder : g_astFolders) {
        std::wstring path = *stFolder.pszName ? paths.deruzDir + L"\\" + stFolder.pszName : paths.deruzDir;
        if (!CreateFolderWithAcl(path, stFolder.pszSddl, &error)) return Fail(error);
        if (stFolder.pszModeBitsSddl != nullptr && !UsersMayWrite(path)) {
            // The list as read back lost the users' grant: Windows keeps it, so this is
            // only ever done where the list is not kept as set.
            DWORD dwError = SetAccessList(path, stFolder.pszModeBitsSddl);
            if (dwError != ERROR_SUCCESS)
                return Fail(L"cannot set the access list of " + path + L": " + ErrorText(dwError));
        }
    }
    for (const wchar_t* pszFile : AGENT_PROGRAM_FILES) {
        std::wstring path = paths.deruzDir + L"\\" + pszFile;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!WriteTextFile(path, TEST_FILE_TEXT))
            return Fail(L"cannot place " + path + L": " + ErrorText(GetLastError()));
    }
    for (size_t i = 0; i < 4; ++i) {
        std::wstring path = paths.deruzDir + L"\\" + g_astCompanions[i].pszFile;
        if (!CopyFileW(companions[i].c_str(), path.c_str(), FALSE))
            return Fail(L"cannot install " + path + L": " + ErrorText(GetLastError()));
    }

    Record(L"program");
    std::wstring programDir = KitProgramDir();
    if (!CreateFolderWithAcl(programDir, PROGRAM_SDDL, &error)) return Fail(error);
    std::wstring copy = programDir + L"\\agent-sim.exe";
    if (!CopyFileW(agentSim.c_str(), copy.c_str(), FALSE))
        return Fail(L"cannot copy " + agentSim + L": " + ErrorText(GetLastError()));

    std::wstring journal = stateDir + L"\\" + KIT_JOURNAL_FILE;
    DeleteFileW(journal.c_str());
    std::wstring commandLine = QuoteArgument(copy) + L" --service --serve --minimal-rights --policy " +
                               QuoteArgument(KIT_POLICY_TEXT) + L" --journal " + QuoteArgument(journal);
    if (!fault.empty()) commandLine += L" " + fault;
    Record(L"service");
    CServiceHandle manager(OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager.Get()) return Fail(L"cannot connect to the service manager: " + ErrorText(GetLastError()));
    CServiceHandle service(CreateServiceW(manager.Get(), KIT_SERVICE_NAME, KIT_SERVICE_DISPLAY_NAME,
                                          WRITE_DAC | SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), NULL, NULL,
                                          NULL, NULL, NULL));
    if (!service.Get()) return Fail(L"cannot create the service: " + ErrorText(GetLastError()));
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    BOOL bSet =
        ConvertStringSecurityDescriptorToSecurityDescriptorW(SERVICE_SDDL, SDDL_REVISION_1, &pDescriptor, NULL) &&
        SetServiceObjectSecurity(service.Get(), DACL_SECURITY_INFORMATION, pDescriptor);
    DWORD dwSetError = GetLastError();
    LocalFree(pDescriptor);
    if (!bSet) return Fail(L"cannot set the service's access list: " + ErrorText(dwSetError));

    CKitRun run;
    run.paths = paths;
    if (!ServiceStart(run, false, 60000, &error)) return Fail(L"install: " + error);
    OutLine(L"installed: the service " + std::wstring(KIT_SERVICE_NAME) +
            L" runs; now run `zeded4ed-verify run` "
            L"as a standard user");
    return VERIFY_EXIT_OK;
}

int CmdRemove(const std::vector<std::wstring>& args)
{
    if (!args.empty()) {
        ErrLine(L"remove: takes no options; see zeded4ed-verify --help");
        return VERIFY_EXIT_USAGE;
    }
    if (!IsElevated()) return Fail(L"remove: run it from an elevated prompt (as an administrator)");
    std::wstring stateDir = KitStateDir();
    std::wstring programDir = KitProgramDir();
    std::vector<std::wstring> record = ReadRecord();
    if (record.empty() && !Exists(stateDir) && !Exists(programDir) && !KitServiceExists()) {
        OutLine(L"nothing to remove: the kit is not installed");
        return VERIFY_EXIT_OK;
    }
    std::wstring error;
    bool bDone = true;
    // The service and its copy are the kit's own, whatever the record says.
    if (!DeleteKitService(&error)) {
        ErrLine(error);
        bDone = false;
    }
    if (!RemoveTree(programDir)) {
        ErrLine(L"cannot remove " + programDir + L": " + ErrorText(GetLastError()));
        bDone = false;
    }
    // The DE-RUZ folder as it was: gone where install made it, the backup where it kept one.
    // A backup that is not complete means that install changed nothing there yet.
    wchar_t szDeRuz[MAX_PATH];
    std::wstring deruz = GetDeRuzDirectory(szDeRuz) ? szDeRuz : L"";
    bool bChanged = HasRecord(record, L"deruz");
    bool bBackup = HasRecord(record, L"backup-complete");
    if (bChanged && !deruz.empty() && (bBackup || HasRecord(record, L"no-backup"))) {
        if (!RemoveTree(deruz)) {
            ErrLine(L"cannot remove " + deruz + L": " + ErrorText(GetLastError()));
            bDone = false;
        } else if (bBackup && !RestoreTree(stateDir + L"\\" + BACKUP_FOLDER, deruz, &error)) {
            ErrLine(error);
            bDone = false;
        }
    }
    // The state goes last: without it, a remove that failed could not be repeated.
    if (bDone && !RemoveTree(stateDir)) {
        ErrLine(L"cannot remove " + stateDir + L": " + ErrorText(GetLastError()));
        bDone = false;
    }
    if (!bDone) return Fail(L"remove: not everything could be undone; run remove again");
    OutLine(L"removed: the service, its copy, the kit's files in the DE-RUZ folder and the kit's state");
    return VERIFY_EXIT_OK;
}
