// The agent as a host sees it: the program files that the library tests, the request
// objects and the policy lock opened with the rights that the library asks for, and the
// companion library of each width. On Windows the objects' access lists decide the opens;
// Wine grants every right, so here an open fails only when the object is missing.
#include "Doctor.h"

#include "Zedctl.h"
#include "agent/AgentContract.h"
#include "agent/EncAreaView.h"
#include "common/Handles.h"
#include "common/SafeStr.h"
#include "policy/PolicyLock.h"

namespace {

enum AgentObjectKind { AGENT_EVENT, AGENT_MUTEX, AGENT_MAPPING };

HANDLE OpenAgentObject(AgentObjectKind eKind, DWORD dwAccess, const wchar_t* pszName)
{
    if (eKind == AGENT_EVENT) return OpenEventW(dwAccess, FALSE, pszName);
    if (eKind == AGENT_MUTEX) return OpenMutexW(dwAccess, FALSE, pszName);
    return OpenEncAreaMapping(dwAccess, pszName);
}

std::wstring Hex(DWORD dw)
{
    wchar_t sz[16];
    StringCchPrintfW(sz, 16, L"0x%08lX", dw);
    return sz;
}

// The IMAGE_FILE_HEADER.Machine of a PE file, 0 when it is not one.
WORD PeMachine(const std::wstring& path)
{
    // Full sharing keeps the open from failing only because another process already holds the file
    // with write or delete access.
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds()) return 0;
    BYTE byaHead[0x400] = {};
    DWORD cbRead = 0;
    // The DOS header is 0x40 bytes long and ends with the four-byte offset at 0x3C, so a shorter
    // read cannot hold it. The minimum also keeps the subtraction below from wrapping.
    if (!ReadFile(hFile.Get(), byaHead, sizeof(byaHead), &cbRead, NULL) || cbRead < 0x40) return 0;
    if (byaHead[0] != 'M' || byaHead[1] != 'Z') return 0;
    DWORD ofsPe = 0;
    memcpy(&ofsPe, byaHead + 0x3C, sizeof(ofsPe));
    // Six bytes are needed at the offset: the four of the signature and the two of Machine. With
    // 1024 bytes read, the last offset accepted is 1018. A header that begins further in is
    // answered with 0, like a file that is no PE file.
    if (ofsPe > cbRead - 6 || memcmp(byaHead + ofsPe, "PE\0\0", 4) != 0) return 0;
    WORD wMachine = 0;
    memcpy(&wMachine, byaHead + ofsPe + 4, sizeof(wMachine));
    return wMachine;
}

}  // namespace

void CheckAgent(const std::wstring& deRuzDir, CDoctorReport* pclsReport)
{
    size_t cPresent = 0;
    for (const wchar_t* pszFile : AGENT_PROGRAM_FILES) {
        std::wstring path = deRuzDir + L"\\" + pszFile;
        DWORD dwAttributes = GetFileAttributesW(path.c_str());
        std::wstring id = std::wstring(L"agent.file:") + pszFile;
        if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
            pclsReport->Add(DOCTOR_FAIL, id, path + L" is missing: zmrIFF02 and zmrIFF05 answer IFERR_AGENT_MISSING",
                            L"install the agent");
        } else if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            pclsReport->Add(DOCTOR_FAIL, id, path + L" is a folder: zmrIFF02 and zmrIFF05 answer IFERR_AGENT_MISSING",
                            L"remove the folder and reinstall the agent");
        } else {
            ++cPresent;
            pclsReport->Add(DOCTOR_OK, id, path + L" is present");
            CheckAccess(path, true, std::wstring(L"agent.acl:") + pszFile, L"icacls " + path + L" /reset", pclsReport);
        }
    }

    const wchar_t* pszNotRunning =
        cPresent > 0 ? L"start the agent's service (its files are present)" : L"install and start the agent";
    struct SObjectCheck {
        AgentObjectKind eKind;
        const wchar_t* pszId;
        const wchar_t* pszName;
        DWORD dwAccess;
        const wchar_t* pszRights;
    } const staObjects[] = {
        {AGENT_EVENT, L"agent.event", AGENT_REQUEST_EVENT_NAME, AGENT_REQUEST_EVENT_ACCESS, L"the request event"},
        {AGENT_MUTEX, L"agent.mutex", AGENT_REQUEST_MUTEX_NAME, AGENT_REQUEST_MUTEX_ACCESS, L"the request mutex"},
        {AGENT_MAPPING, L"agent.area", AGENT_REQUEST_AREA_NAME, AGENT_REQUEST_AREA_ACCESS, L"the request area"},
    };
    for (const SObjectCheck& stObject : staObjects) {
        CHandle hObject(OpenAgentObject(stObject.eKind, stObject.dwAccess, stObject.pszName));
        std::wstring what = std::wstring(stObject.pszRights) + L" " + stObject.pszName;
        if (hObject.Holds()) {
            pclsReport->Add(DOCTOR_OK, stObject.pszId,
                            what + L" opens with the library's rights " + Hex(stObject.dwAccess));
            continue;
        }
        DWORD dwError = GetLastError();
        if (dwError == ERROR_ACCESS_DENIED) {
            pclsReport->Add(
                DOCTOR_FAIL, stObject.pszId,
                what + L" exists but refuses the library's rights " + Hex(stObject.dwAccess) + L": requests fail",
                L"have the agent grant users these rights on it (see docs/agent-protocol.md)");
        } else {
            pclsReport->Add(DOCTOR_FAIL, stObject.pszId,
                            what + L" cannot be opened (" + ErrorText(dwError) + L"): requests fail", pszNotRunning);
        }
    }

    wchar_t szLockName[OBJECT_NAME_CCH];
    if (!GetPolicyLockName(szLockName)) {
        pclsReport->Add(DOCTOR_FAIL, L"policy.lock", L"the policy lock's name cannot be derived",
                        L"this build's lock-name key is wrong: rebuild with the agent's key");
        return;
    }
    CHandle hLock(OpenMutexW(SYNCHRONIZE, FALSE, szLockName));
    if (hLock.Holds()) {
        pclsReport->Add(DOCTOR_OK, L"policy.lock",
                        std::wstring(L"the policy lock ") + szLockName + L" opens with SYNCHRONIZE");
    } else {
        pclsReport->Add(DOCTOR_WARN, L"policy.lock",
                        std::wstring(L"the policy lock ") + szLockName + L" cannot be opened (" +
                            ErrorText(GetLastError()) +
                            L"): the agent does not run, or its lock has another name; the policy is read without it",
                        L"the agent creates the lock at its start and keeps it while it runs: start the agent, or "
                        L"compare its lock's name with `zedctl lockname`");
    }
}

void CheckCompanions(const std::wstring& deRuzDir, CDoctorReport* pclsReport)
{
    struct SCompanion {
        const wchar_t* pszFile;
        int nBits;
        WORD wMachine;
    } const staCompanions[] = {
        {AGENT_COMPANION_DLL_32, 32, IMAGE_FILE_MACHINE_I386},
        {AGENT_COMPANION_DLL_64, 64, IMAGE_FILE_MACHINE_AMD64},
    };
    const int nOwnBits = static_cast<int>(sizeof(void*) * 8);
    for (const SCompanion& stCompanion : staCompanions) {
        std::wstring path = deRuzDir + L"\\" + stCompanion.pszFile;
        std::wstring id = L"companion." + std::to_wstring(stCompanion.nBits);
        std::wstring hosts = std::to_wstring(stCompanion.nBits) + L"-bit hosts";
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            pclsReport->Add(DOCTOR_WARN, id,
                            path + L" is missing: " + hosts + L" log a failed load and skip the policy notifications",
                            L"install the agent's " + std::to_wstring(stCompanion.nBits) + L"-bit companion library");
            continue;
        }
        CheckAccess(path, true, id + L".acl", L"icacls " + path + L" /reset", pclsReport);
        if (stCompanion.nBits == nOwnBits) {
            // As the library loads it: its own dependencies are found beside it.
            HMODULE hModule = LoadLibraryExW(path.c_str(), NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (hModule == NULL) {
                pclsReport->Add(DOCTOR_FAIL, id, path + L" does not load (" + ErrorText(GetLastError()) + L")",
                                L"reinstall the agent's companion library of this width");
            } else {
                FreeLibrary(hModule);
                pclsReport->Add(DOCTOR_OK, id, path + L" is present and loads");
            }
            continue;
        }
        // A process loads only DLLs of its own width: the other one is judged by its header.
        WORD wMachine = PeMachine(path);
        if (wMachine == stCompanion.wMachine) {
            pclsReport->Add(DOCTOR_OK, id,
                            path + L" is present and its PE header is " + std::to_wstring(stCompanion.nBits) +
                                L"-bit (not loadable from this width; `zedctl doctor` of that width loads it)");
        } else {
            pclsReport->Add(DOCTOR_FAIL, id,
                            path + L" is not a " + std::to_wstring(stCompanion.nBits) + L"-bit DLL (machine " +
                                Hex(wMachine) + L"): " + hosts + L" cannot load it",
                            L"install the agent's " + std::to_wstring(stCompanion.nBits) + L"-bit companion library");
        }
    }
}
