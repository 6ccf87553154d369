// The DE-RUZ folders as the user sees them, a policy cache that the user planted, and where
// a 32-bit host without a manifest writes its log.
#include "GuardChecks.h"

#include "AccessJudge.h"
#include "JsonReader.h"
#include "agent/AgentContract.h"
#include "common/Handles.h"

#include "zeded4ed.h"

namespace {

const DWORD HOST_WAIT_MS = 120000;
const DWORD ZEDCTL_WAIT_MS = 60000;

struct SFolderCheck {
    const wchar_t* pszId;
    const wchar_t* pszChild;  // below the DE-RUZ folder; empty for the folder itself
    AccessPlace ePlace;
    const wchar_t* pszTitle;
    const wchar_t* pszExpected;
};

const SFolderCheck g_staFolderChecks[] = {
    {L"folders.deruz", L"", ACCESS_AGENT_ONLY, L"the user cannot write the DE-RUZ folder",
     L"the access list lets users only read (the judge finds nothing), and a file cannot be created there"},
    {L"folders.policy", POLICY_STORE_FOLDER, ACCESS_AGENT_ONLY, L"the user cannot write the \"policy\" folder",
     L"the access list lets users only read (the judge finds nothing), and a file cannot be created there"},
    {L"folders.dump", L"dump", ACCESS_USER_WRITABLE, L"the user can write the \"dump\" folder",
     L"the access list lets every user create and write files, and a file can be created there"},
    {L"folders.drmtmp", POLICY_CACHE_FOLDER, ACCESS_USER_WRITABLE, L"the user can write the \"drmtmp\" folder",
     L"the access list lets every user create and write files, and a file can be created there"},
};

// Creates a file of this run's name in the folder, writes to it and removes it again, as the
// library writes its log and its cache. *pbCreated: the file was created; the result is
// ERROR_SUCCESS when it was written too.
DWORD TryCreateFile(const std::wstring& folder, bool* pbCreated, std::wstring* pWhat)
{
    std::wstring path = folder + L"\\zeded4ed-verify-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, NULL));
    *pbCreated = hFile.Holds();
    if (!hFile.Holds()) {
        DWORD dwError = GetLastError();
        *pWhat = L"cannot create " + path + L": " + ErrorText(dwError);
        return dwError;
    }
    const char szProbe[] = "zeded4ed-verify write test\r\n";
    DWORD cbWritten = 0;
    DWORD dwError =
        WriteFile(hFile.Get(), szProbe, sizeof(szProbe) - 1, &cbWritten, NULL) ? ERROR_SUCCESS : GetLastError();
    hFile.Close();
    *pWhat = dwError == ERROR_SUCCESS ? L"created and wrote " + path
                                      : L"created " + path + L" but cannot write it: " + ErrorText(dwError);
    if (!DeleteFileW(path.c_str())) *pWhat += L"; cannot remove it again: " + ErrorText(GetLastError());
    return dwError;
}

void CheckFolder(CKitRun& run, const SFolderCheck& stFolder, const std::wstring& userSid)
{
    SCheckResult& stCheck = run.Add(stFolder.pszId, stFolder.pszTitle, stFolder.pszExpected);
    const std::wstring path = DeRuzPath(run, stFolder.pszChild);
    stCheck.Fact(L"path", path);
    stCheck.Fact(L"judged for",
                 userSid.empty() ? std::wstring(L"the groups of every user (an administrator runs)") : userSid);
    DWORD dwAttributes = GetFileAttributesW(path.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        stCheck.Set(EOutcome::Fail, dwAttributes == INVALID_FILE_ATTRIBUTES
                                        ? L"the folder is missing"
                                        : L"a file stands where the folder belongs");
        return;
    }

    std::vector<SAccessFinding> findings;
    std::wstring sddl;
    DWORD dwReadError = ERROR_SUCCESS;
    if (!JudgePlace(path, stFolder.ePlace, userSid, &findings, &sddl, &dwReadError)) {
        stCheck.Set(EOutcome::Fail, L"its access list cannot be read: " + ErrorText(dwReadError));
        return;
    }
    stCheck.Fact(L"sddl", sddl);
    std::wstring judged;
    for (const SAccessFinding& stFinding : findings) {
        if (stFinding.eLevel == DOCTOR_OK) {
            stCheck.Fact(L"judge", stFinding.reason);
        } else {
            stCheck.Fact(L"judge FAIL", stFinding.reason);
            judged += (judged.empty() ? L"" : L"; ") + stFinding.reason;
        }
    }

    bool bAgentOnly = stFolder.ePlace == ACCESS_AGENT_ONLY;
    // Where access is not enforced every create succeeds: only the list tells then.
    bool bTry = !bAgentOnly || run.traits.bAccessEnforced;
    DWORD dwWrite = ERROR_SUCCESS;
    bool bCreated = false;
    std::wstring written;
    if (bTry) {
        dwWrite = TryCreateFile(path, &bCreated, &written);
        stCheck.Fact(L"create", written);
    } else {
        stCheck.Fact(L"create", L"not tried: " + ReasonNotEnforced(run.traits));
    }

    if (!judged.empty()) {
        stCheck.Set(EOutcome::Fail, L"the access list is not as deployment asks: " + judged);
    } else if (bAgentOnly && bCreated) {
        stCheck.Set(EOutcome::Fail, L"the user created a file: " + written);
    } else if (bAgentOnly && bTry && dwWrite != ERROR_ACCESS_DENIED) {
        stCheck.Set(EOutcome::Fail, L"the create failed, but not for want of access: " + written);
    } else if (!bAgentOnly && dwWrite != ERROR_SUCCESS) {
        stCheck.Set(EOutcome::Fail, L"the user cannot write here: " + written);
    } else {
        stCheck.Set(EOutcome::Pass, bTry ? L"the access list is as deployment asks, and the create did as expected"
                                         : L"the access list is as deployment asks");
    }
}

// A store of the user's own, written by the package's zedctl as the agent writes one, is put
// in place of the cache, while the user holds the master open without sharing: a host that
// then cannot read the master must not take the list from the cache.
void CheckPlantedCache(CKitRun& run)
{
    SCheckResult& stCheck =
        run.Add(L"policy.planted-cache", L"a policy cache planted by the user sets no host's list",
                L"with the master held open by the user without sharing and a store of the user's in the cache's "
                L"place, zmrIFF05 of a file that only the planted list names answers 4106 "
                L"(IFERR_POLICY_UNAVAILABLE) in hosts of both widths, and copies nothing");
    const std::wstring master = DeRuzPath(run, POLICY_STORE_FOLDER) + L"\\" + POLICY_STORE_FILE;
    const std::wstring cache = DeRuzPath(run, POLICY_CACHE_FOLDER) + L"\\" + POLICY_CACHE_FILE;
    const std::wstring planted = run.paths.workDir + L"\\planted-cache.dat";
    const wchar_t PLANTED_LIST[] = L".PLANTED;";
    stCheck.Fact(L"master", master).Fact(L"cache", cache).Fact(L"planted list", PLANTED_LIST);

    SHostResult stStore = RunProgram(run.paths.zedctl[static_cast<int>(EWidth::X64)],
                                     {L"store", L"create", L"--text", PLANTED_LIST, planted}, ZEDCTL_WAIT_MS);
    if (!stStore.bStarted || stStore.dwExitCode != 0) {
        stCheck.Set(EOutcome::Fail, L"zedctl store create failed (exit " + std::to_wstring(stStore.dwExitCode) +
                                        L"): " + stStore.output);
        return;
    }
    // The cache that a host copied earlier may carry the master's attributes.
    SetFileAttributesW(cache.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileW(planted.c_str(), cache.c_str(), FALSE)) {
        stCheck.Set(EOutcome::Fail, L"the user cannot put a file in the cache's place: " + ErrorText(GetLastError()));
        return;
    }

    std::wstring problems;
    {
        CHandle hMaster(CreateFileW(master.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
        // A master that the user may not read at all must give 4106 as well.
        stCheck.Fact(L"master held", hMaster.Holds() ? std::wstring(L"open without sharing")
                                                     : L"not opened: " + ErrorText(GetLastError()));
        for (EWidth eWidth : {EWidth::X86, EWidth::X64}) {
            const std::wstring width = WidthName(eWidth);
            const std::wstring source = run.paths.workDir + L"\\planted-" + width + L".PLANTED";
            const std::wstring copy = run.paths.workDir + L"\\planted-" + width + L"-copy.PLANTED";
            if (!WriteTextFile(source, L"a file that only the planted list names\r\n")) {
                problems += L" " + width + L": the source cannot be written;";
                continue;
            }
            SHostStart stStart;
            stStart.eWidth = eWidth;
            SHostResult stHost = RunHost(run, stStart, {L"ade", source, copy}, HOST_WAIT_MS);
            DWORD dwStatus = stHost.Number(L"status");
            bool bCopied = GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES;
            stCheck.Fact((width + L".status").c_str(),
                         stHost.Value(L"status").empty() ? L"(none)" : stHost.Value(L"status"));
            stCheck.Fact((width + L".copied").c_str(), bCopied ? L"yes" : L"no");
            if (!stHost.bStarted || stHost.bTimedOut || stHost.Value(L"done") != L"1") {
                problems += L" the " + width + L" host did not run to its end;";
                stCheck.Fact((width + L".output").c_str(), stHost.output);
            } else if (dwStatus == IFERR_SUCCESS) {
                problems += L" " + width + L": served with the planted list;";
            } else if (dwStatus != IFERR_POLICY_UNAVAILABLE) {
                problems += L" " + width + L": status " + std::to_wstring(dwStatus) + L", not 4106;";
            } else if (bCopied) {
                problems += L" " + width + L": 4106, but the file was copied;";
            }
        }
    }
    // The next host copies the master again.
    SetFileAttributesW(cache.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(cache.c_str())) stCheck.Fact(L"cache removed", L"no: " + ErrorText(GetLastError()));

    if (!problems.empty()) {
        stCheck.Set(EOutcome::Fail, L"not as expected:" + problems);
    } else {
        stCheck.Set(EOutcome::Pass, L"both hosts answered 4106 and copied nothing");
    }
}

FILETIME Now()
{
    FILETIME ft = {};
    GetSystemTimeAsFileTime(&ft);
    return ft;
}

// The files below a folder, with those written since ftSince apart.
void ListFiles(const std::wstring& folder, const FILETIME& ftSince, std::vector<std::wstring>* pNew,
               std::vector<std::wstring>* pOld)
{
    WIN32_FIND_DATAW stData;
    HANDLE hFind = FindFirstFileW((folder + L"\\*").c_str(), &stData);
    if (hFind == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = stData.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        if (stData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListFiles(path, ftSince, pNew, pOld);
        } else {
            (CompareFileTime(&stData.ftLastWriteTime, &ftSince) >= 0 ? pNew : pOld)->push_back(path);
        }
    } while (FindNextFileW(hFind, &stData));
    FindClose(hFind);
}

// The log records of one process in today's log of the real "dump" folder, as the package's
// 64-bit zedctl reads them (a 64-bit process is never redirected). pid: in hexadecimal, as
// the log's lines and zedctl's --pid take it.
std::vector<std::wstring> LogMessagesOf(const CKitRun& run, const std::wstring& pid, std::wstring* pError,
                                        std::wstring* pOutput)
{
    std::vector<std::wstring> messages;
    SHostResult stLog =
        RunProgram(run.paths.zedctl[static_cast<int>(EWidth::X64)], {L"log", L"--json", L"--pid", pid}, ZEDCTL_WAIT_MS);
    if (!stLog.bStarted || stLog.dwExitCode != 0) {
        *pError = L"zedctl log failed (exit " + std::to_wstring(stLog.dwExitCode) + L"): " + stLog.output;
        return messages;
    }
    if (pOutput != nullptr) *pOutput = stLog.output;
    for (const std::wstring& line : SplitLines(stLog.output)) {
        if (line.empty() || line[0] != L'{') continue;
        zedjson::JsonValue stRecord;
        std::string error;
        if (!zedjson::ParseJson(WideToUtf8(line), &stRecord, &error)) continue;
        if (stRecord["kind"].text != "record") continue;
        messages.push_back(Utf8ToWide(stRecord["message"].text));
    }
    return messages;
}

// A 32-bit host without a manifest is what Windows virtualizes: had the library's log a place
// that the user may not write, its record would land in the user's VirtualStore and no one
// would read it. A copy that fails writes an error record, which is written whatever the
// log's switch says.
void CheckVirtualStore(CKitRun& run)
{
    SCheckResult& stCheck =
        run.Add(L"log.virtualstore", L"a 32-bit host without a manifest logs into the real \"dump\" folder",
                L"the host's error record is in today's log of the real \"dump\" folder (zedctl log --pid), and "
                L"nothing written during the run lies under the user's VirtualStore of the DE-RUZ folder");
    wchar_t szLocal[MAX_PATH];
    DWORD cch = GetEnvironmentVariableW(L"LOCALAPPDATA", szLocal, MAX_PATH);
    std::wstring deruz = run.paths.deruzDir;
    // C:\Windows\deruz is C:\Users\<user>\AppData\Local\VirtualStore\Windows\deruz.
    std::wstring virtualStore = (cch > 0 && cch < MAX_PATH && deruz.size() > 3)
                                    ? std::wstring(szLocal) + L"\\VirtualStore\\" + deruz.substr(3)
                                    : std::wstring();
    stCheck.Fact(L"virtual store", virtualStore.empty() ? std::wstring(L"unknown (no LOCALAPPDATA)") : virtualStore);

    const std::wstring source = run.paths.workDir + L"\\virtualstore.KIT";
    // A destination in a folder that does not exist: the copy fails and the library logs it.
    const std::wstring destination = run.paths.workDir + L"\\no-such-folder\\virtualstore.KIT";
    FILETIME ftStart = Now();
    if (!WriteTextFile(source, L"the source of a copy that fails\r\n")) {
        stCheck.Set(EOutcome::Fail, L"the source cannot be written: " + ErrorText(GetLastError()));
        return;
    }
    SHostStart stStart;
    stStart.eWidth = EWidth::X86;
    SHostResult stHost = RunHost(run, stStart, {L"encrypt", source, destination}, HOST_WAIT_MS);
    const std::wstring pid = stHost.Value(L"pid");
    stCheck.Fact(L"host.pid", pid).Fact(L"host.status", stHost.Value(L"status"));
    stCheck.Fact(L"host.virtualization", stHost.Value(L"virtualization"));
    stCheck.Fact(L"host.integrity", stHost.Value(L"integrity"));
    if (!stHost.bStarted || stHost.bTimedOut || stHost.Value(L"done") != L"1" || pid.empty()) {
        stCheck.Fact(L"host.output", stHost.output);
        stCheck.Set(EOutcome::Fail, L"the 32-bit host did not run to its end");
        return;
    }

    std::wstring logError;
    std::wstring logOutput;
    std::vector<std::wstring> messages = LogMessagesOf(run, HexText(stHost.Number(L"pid")), &logError, &logOutput);
    std::wstring copyRecord;
    for (const std::wstring& message : messages) {
        if (message.find(L"COPYFILE FAIL") != std::wstring::npos) copyRecord = message;
    }
    stCheck.Fact(L"records of the host", messages.size());
    // What zedctl said instead, when it found no record of the host.
    if (messages.empty()) stCheck.Fact(L"zedctl log", logOutput.substr(0, 2000));
    stCheck.Fact(L"its copy record", copyRecord.empty() ? (logError.empty() ? L"(none)" : logError) : copyRecord);

    std::vector<std::wstring> newFiles, oldFiles;
    if (!virtualStore.empty()) ListFiles(virtualStore, ftStart, &newFiles, &oldFiles);
    std::wstring newText, oldText;
    for (const std::wstring& path : newFiles) newText += (newText.empty() ? L"" : L"; ") + path;
    for (const std::wstring& path : oldFiles) oldText += (oldText.empty() ? L"" : L"; ") + path;
    stCheck.Fact(L"redirected during the run", newText.empty() ? std::wstring(L"(none)") : newText);
    if (!oldText.empty()) stCheck.Fact(L"redirected before the run", oldText);

    if (!run.traits.bAccessEnforced) {
        stCheck.Set(EOutcome::NotDecidable, ReasonNotEnforced(run.traits));
    } else if (!newFiles.empty()) {
        stCheck.Set(EOutcome::Fail, L"files were redirected into the VirtualStore: " + newText);
    } else if (copyRecord.empty()) {
        stCheck.Set(EOutcome::Fail, L"the host's record is not in the real \"dump\" folder's log");
    } else {
        stCheck.Set(EOutcome::Pass, L"the record is in the real log, and nothing was redirected");
    }
}

}  // namespace

void RunFolderChecks(CKitRun& run)
{
    const std::wstring userSid = CurrentUserSidUnlessAdmin();
    for (const SFolderCheck& stFolder : g_staFolderChecks) CheckFolder(run, stFolder, userSid);
    CheckPlantedCache(run);
    CheckVirtualStore(run);
}
