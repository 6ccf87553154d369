// What the report says of the machine, and the self-tests that tell the checks what this
// system enforces: a check that the system cannot decide says NOT DECIDABLE, not PASS.
#include "Driver.h"

#include "ZedVersion.h"
#include "common/Handles.h"

#include <sddl.h>

namespace {

constexpr wchar_t KEY_CURRENT_VERSION[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t KEY_UAC[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr wchar_t KEY_FILE_SYSTEM[] = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";
constexpr wchar_t KIT_APP_CONTAINER_NAME[] = L"zeded4ed-verify.host";

PSID g_pAppContainerSid = NULL;

std::wstring RegistryText(const wchar_t* pszKey, const wchar_t* pszValue)
{
    std::wstring text;
    return ReadMachineString(pszKey, pszValue, &text) ? text : std::wstring(L"absent");
}

std::wstring RegistryNumber(const wchar_t* pszKey, const wchar_t* pszValue)
{
    DWORD dwValue = 0;
    return ReadMachineDword(pszKey, pszValue, &dwValue) ? std::to_wstring(dwValue) : std::wstring(L"absent");
}

// A member of zedctl's one-line JSON answer: the number or the text after "name":.
std::wstring JsonMember(const std::wstring& json, const wchar_t* pszName)
{
    std::wstring key = std::wstring(L"\"") + pszName + L"\":";
    size_t at = json.find(key);
    if (at == std::wstring::npos) return std::wstring();
    at += key.size();
    if (at < json.size() && json[at] == L'"') {
        std::wstring text;
        for (size_t i = at + 1; i < json.size() && json[i] != L'"'; ++i) {
            if (json[i] == L'\\' && i + 1 < json.size()) ++i;
            text.push_back(json[i]);
        }
        return text;
    }
    size_t end = json.find_first_of(L",}", at);
    return json.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

bool ReadTokenUser(std::wstring* pSid, std::wstring* pName)
{
    HANDLE hToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return false;
    CHandle token(hToken);
    BYTE buffer[256];
    DWORD cb = 0;
    if (!GetTokenInformation(token.Get(), TokenUser, buffer, sizeof(buffer), &cb)) return false;
    PSID pSidValue = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    wchar_t* pszSid = NULL;
    if (!ConvertSidToStringSidW(pSidValue, &pszSid)) return false;
    *pSid = pszSid;
    LocalFree(pszSid);
    wchar_t szName[256], szDomain[256];
    DWORD cchName = 256, cchDomain = 256;
    SID_NAME_USE eUse;
    if (pName && LookupAccountSidW(NULL, pSidValue, szName, &cchName, szDomain, &cchDomain, &eUse))
        *pName = std::wstring(szDomain) + L"\\" + szName;
    return true;
}

void TokenFacts(std::vector<SFact>* pFacts)
{
    HANDLE hToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return;
    CHandle token(hToken);
    DWORD cb = 0;
    TOKEN_ELEVATION_TYPE eType = TokenElevationTypeDefault;
    if (GetTokenInformation(token.Get(), TokenElevationType, &eType, sizeof(eType), &cb))
        pFacts->push_back({L"token.elevation-type", eType == TokenElevationTypeFull      ? L"full"
                                                    : eType == TokenElevationTypeLimited ? L"limited"
                                                                                         : L"default"});
    TOKEN_ELEVATION stElevation = {};
    if (GetTokenInformation(token.Get(), TokenElevation, &stElevation, sizeof(stElevation), &cb))
        pFacts->push_back({L"token.elevated", stElevation.TokenIsElevated ? L"1" : L"0"});
    BYTE buffer[128];
    if (GetTokenInformation(token.Get(), TokenIntegrityLevel, buffer, sizeof(buffer), &cb)) {
        PSID pSid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
        DWORD dwRid = *GetSidSubAuthority(pSid, *GetSidSubAuthorityCount(pSid) - 1);
        pFacts->push_back({L"token.integrity-rid", HexText(dwRid)});
    }
}

void LibraryClassification(const CKitRun& run, EWidth eWidth, std::vector<SFact>* pFacts)
{
    const wchar_t* pszWidth = eWidth == EWidth::X86 ? L"x86" : L"x64";
    SHostResult os = RunProgram(run.paths.zedctl[static_cast<int>(eWidth)], {L"os", L"--json"}, 30000);
    std::wstring json = os.output;
    while (!json.empty() && (json.back() == L'\n' || json.back() == L'\r')) json.pop_back();
    std::wstring name = std::wstring(L"library.") + pszWidth;
    if (!os.bStarted || os.dwExitCode != 0 || JsonMember(json, L"edition").empty()) {
        pFacts->push_back({name + L".classification",
                           L"zedctl os did not answer: " +
                               (os.bStarted ? L"exit " + std::to_wstring(os.dwExitCode) : ErrorText(os.dwStartError))});
        return;
    }
    pFacts->push_back({name + L".edition", JsonMember(json, L"edition")});
    pFacts->push_back(
        {name + L".classification", JsonMember(json, L"short_name") + L": " + JsonMember(json, L"long_name")});
    pFacts->push_back({name + L".is-64bit", JsonMember(json, L"is_64bit")});
}

typedef HRESULT(WINAPI* PFN_CREATE_PROFILE)(PCWSTR, PCWSTR, PCWSTR, PSID_AND_ATTRIBUTES, DWORD, PSID*);
typedef HRESULT(WINAPI* PFN_DERIVE_SID)(PCWSTR, PSID*);
typedef HRESULT(WINAPI* PFN_DELETE_PROFILE)(PCWSTR);

FARPROC UserEnvFunction(const char* pszName)
{
    HMODULE hUserEnv = LoadLibraryExW(L"userenv.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return hUserEnv ? GetProcAddress(hUserEnv, pszName) : NULL;
}

// Opens an event, by name, whose access list denies this user every right. Windows refuses
// the open; a system that does not enforce access lists gives the handle.
void AccessSelfTest(SSystemTraits* pTraits)
{
    std::wstring sid;
    if (!ReadTokenUser(&sid, nullptr)) {
        pTraits->accessTest = L"the user's SID could not be read: " + ErrorText(GetLastError());
        return;
    }
    std::wstring sddl = L"D:(D;;GA;;;" + sid + L")(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &pDescriptor, NULL)) {
        pTraits->accessTest = L"the descriptor could not be made: " + ErrorText(GetLastError());
        return;
    }
    SECURITY_ATTRIBUTES stAttributes = {sizeof(stAttributes), pDescriptor, FALSE};
    std::wstring name = L"zeded4ed-verify.selftest." + std::to_wstring(GetCurrentProcessId());
    // The creator's handle is granted at creation; the access list counts from the next open.
    CHandle created(CreateEventW(&stAttributes, TRUE, FALSE, name.c_str()));
    DWORD dwCreateError = GetLastError();
    LocalFree(pDescriptor);
    if (!created.Holds()) {
        pTraits->accessTest = L"the self-test's event could not be created: " + ErrorText(dwCreateError);
        return;
    }
    CHandle opened(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
    DWORD dwOpenError = opened.Holds() ? 0 : GetLastError();
    pTraits->bAccessEnforced = dwOpenError == ERROR_ACCESS_DENIED;
    pTraits->accessTest = L"an event whose access list " + sddl + L" denies this user every right: " +
                          (opened.Holds() ? std::wstring(L"opened") : L"open refused, " + ErrorText(dwOpenError));
}

// An app-container host can be started here, and says it runs in one.
void AppContainerSelfTest(CKitRun& run)
{
    SHostStart stStart;
    stStart.eWidth = EWidth::X64;
    stStart.bAppContainer = true;
    CHostProcess host;
    if (!host.Start(run, stStart, {L"info"})) return;
    SHostResult info = host.Finish(30000);
    run.traits.bAppContainers = info.Value(L"app-container") == L"1";
}

}  // namespace

bool KitAppContainerSid(PSID* ppSid, DWORD* pdwError)
{
    if (!g_pAppContainerSid) {
        PFN_CREATE_PROFILE pfnCreate =
            reinterpret_cast<PFN_CREATE_PROFILE>(UserEnvFunction("CreateAppContainerProfile"));
        PFN_DERIVE_SID pfnDerive =
            reinterpret_cast<PFN_DERIVE_SID>(UserEnvFunction("DeriveAppContainerSidFromAppContainerName"));
        if (!pfnCreate || !pfnDerive) {
            *pdwError = ERROR_PROC_NOT_FOUND;
            return false;
        }
        HRESULT hr = pfnCreate(KIT_APP_CONTAINER_NAME, L"zeded4ed-verify host", L"The verification kit's host", NULL, 0,
                               &g_pAppContainerSid);
        if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) hr = pfnDerive(KIT_APP_CONTAINER_NAME, &g_pAppContainerSid);
        if (FAILED(hr)) {
            g_pAppContainerSid = NULL;
            *pdwError = static_cast<DWORD>(hr);
            return false;
        }
    }
    *ppSid = g_pAppContainerSid;
    return true;
}

void KitDeleteAppContainerProfile()
{
    if (!g_pAppContainerSid) return;
    FreeSid(g_pAppContainerSid);
    g_pAppContainerSid = NULL;
    PFN_DELETE_PROFILE pfnDelete = reinterpret_cast<PFN_DELETE_PROFILE>(UserEnvFunction("DeleteAppContainerProfile"));
    if (pfnDelete) pfnDelete(KIT_APP_CONTAINER_NAME);
}

std::wstring ReasonNotEnforced(const SSystemTraits& traits)
{
    return L"access lists and labels are not enforced here (self-test: " + traits.accessTest + L")";
}

void RunSelfTests(CKitRun& run)
{
    ProcessIdToSessionId(GetCurrentProcessId(), &run.traits.dwUserSession);
    run.traits.bSessionsSeparate = ServiceSessionFromJournal(run.paths.journal, &run.traits.dwServiceSession) &&
                                   run.traits.dwServiceSession != run.traits.dwUserSession;
    AccessSelfTest(&run.traits);
    AppContainerSelfTest(run);
}

std::vector<SFact> CollectMachineFacts(const CKitRun& run)
{
    std::vector<SFact> facts;
    typedef LONG(WINAPI * PFN_RTL_GET_VERSION)(OSVERSIONINFOW*);
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    PFN_RTL_GET_VERSION pfnGetVersion =
        hNtdll ? reinterpret_cast<PFN_RTL_GET_VERSION>(GetProcAddress(hNtdll, "RtlGetVersion")) : NULL;
    OSVERSIONINFOW stVersion = {};
    stVersion.dwOSVersionInfoSize = sizeof(stVersion);
    if (pfnGetVersion && pfnGetVersion(&stVersion) == 0)
        facts.push_back({L"windows.version", std::to_wstring(stVersion.dwMajorVersion) + L"." +
                                                 std::to_wstring(stVersion.dwMinorVersion) + L"." +
                                                 std::to_wstring(stVersion.dwBuildNumber)});
    facts.push_back({L"windows.product", RegistryText(KEY_CURRENT_VERSION, L"ProductName")});
    facts.push_back({L"windows.edition", RegistryText(KEY_CURRENT_VERSION, L"EditionID")});
    facts.push_back({L"windows.display-version", RegistryText(KEY_CURRENT_VERSION, L"DisplayVersion")});
    facts.push_back({L"windows.build", RegistryText(KEY_CURRENT_VERSION, L"CurrentBuildNumber")});
    facts.push_back({L"windows.build-revision", RegistryNumber(KEY_CURRENT_VERSION, L"UBR")});
    SYSTEM_INFO stSystem = {};
    GetNativeSystemInfo(&stSystem);
    facts.push_back({L"windows.architecture", std::to_wstring(stSystem.wProcessorArchitecture)});
    LibraryClassification(run, EWidth::X86, &facts);
    LibraryClassification(run, EWidth::X64, &facts);
    std::wstring sid, name;
    if (ReadTokenUser(&sid, &name)) {
        facts.push_back({L"user.name", name});
        facts.push_back({L"user.sid", sid});
    }
    facts.push_back({L"session.user", std::to_wstring(run.traits.dwUserSession)});
    DWORD dwServiceSession = 0;
    facts.push_back({L"session.service", ServiceSessionFromJournal(run.paths.journal, &dwServiceSession)
                                             ? std::to_wstring(dwServiceSession)
                                             : std::wstring(L"unknown")});
    facts.push_back({L"session.console", std::to_wstring(WTSGetActiveConsoleSessionId())});
    facts.push_back({L"uac.enable-lua", RegistryNumber(KEY_UAC, L"EnableLUA")});
    TokenFacts(&facts);
    facts.push_back({L"longpaths.enabled", RegistryNumber(KEY_FILE_SYSTEM, L"LongPathsEnabled")});
    typedef const char*(CDECL * PFN_WINE_GET_VERSION)();
    PFN_WINE_GET_VERSION pfnWine =
        hNtdll ? reinterpret_cast<PFN_WINE_GET_VERSION>(GetProcAddress(hNtdll, "wine_get_version")) : NULL;
    if (pfnWine) facts.push_back({L"wine.version", Utf8ToWide(pfnWine())});
    facts.push_back({L"selftest.access", run.traits.accessTest});
    return facts;
}
