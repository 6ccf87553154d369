#include "HostOutput.h"

#include "common/Handles.h"

#include <stdio.h>

#include <vector>

namespace {

void WriteLine(const std::wstring& line)
{
    std::wstring text = line + L"\n";
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    if (cb <= 0) return;
    std::string bytes(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], cb, NULL, NULL);
    HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD cbWritten = 0;
    WriteFile(hOut, bytes.data(), static_cast<DWORD>(bytes.size()), &cbWritten, NULL);
    FlushFileBuffers(hOut);  // a pipe's reader gets the line now
}

// A token value of a fixed size; false when the system does not know the class (an older
// system) or the token cannot be read.
template <typename T>
bool ReadToken(HANDLE hToken, TOKEN_INFORMATION_CLASS eClass, T* pValue)
{
    DWORD cb = 0;
    return hToken != NULL && GetTokenInformation(hToken, eClass, pValue, sizeof(T), &cb) != FALSE;
}

// The integrity level's RID, the last sub-authority of the token's label SID; -1 when there
// is none (a system before Vista).
long long IntegrityRid(HANDLE hToken)
{
    DWORD cb = 0;
    GetTokenInformation(hToken, TokenIntegrityLevel, NULL, 0, &cb);
    if (cb == 0) return -1;
    std::vector<BYTE> buffer(cb);
    if (!GetTokenInformation(hToken, TokenIntegrityLevel, buffer.data(), cb, &cb)) return -1;
    PSID pSid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    if (pSid == NULL || !IsValidSid(pSid) || *GetSidSubAuthorityCount(pSid) == 0) return -1;
    return *GetSidSubAuthority(pSid, *GetSidSubAuthorityCount(pSid) - 1);
}

// The level by the ranges of the mandatory-label RIDs (medium plus counts as medium).
const wchar_t* IntegrityName(long long llRid)
{
    if (llRid < 0) return L"unknown";
    if (llRid < SECURITY_MANDATORY_LOW_RID) return L"untrusted";
    if (llRid < SECURITY_MANDATORY_MEDIUM_RID) return L"low";
    if (llRid < SECURITY_MANDATORY_HIGH_RID) return L"medium";
    if (llRid < SECURITY_MANDATORY_SYSTEM_RID) return L"high";
    return L"system";
}

}  // namespace

void Put(const wchar_t* pszKey, const std::wstring& value)
{
    WriteLine(std::wstring(pszKey) + L"=" + value);
}

void Put(const wchar_t* pszKey, unsigned long long ullValue)
{
    Put(pszKey, std::to_wstring(ullValue));
}

void Put(const wchar_t* pszKey, int nValue)
{
    Put(pszKey, std::to_wstring(nValue));
}

void PutMs(const wchar_t* pszKey, double dSeconds)
{
    wchar_t szValue[64];
    swprintf(szValue, 64, L"%.4f", dSeconds * 1000.0);
    Put(pszKey, szValue);
}

std::wstring ModulePath(HMODULE hModule)
{
    // Long enough for a long path; the loader gives it whole or cut.
    std::vector<wchar_t> buffer(32768);
    DWORD cch = GetModuleFileNameW(hModule, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), cch < buffer.size() ? cch : 0);
}

std::wstring ModulePathOf(const void* pAddress)
{
    HMODULE hModule = NULL;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(pAddress), &hModule)) {
        return std::wstring();
    }
    return ModulePath(hModule);
}

void PrintProcessFacts()
{
    Put(L"width", static_cast<DWORD>(sizeof(void*) * 8));
    Put(L"pid", GetCurrentProcessId());
    DWORD dwSession = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &dwSession)) {
        Put(L"session", dwSession);
    } else {
        Put(L"session", std::wstring());
    }

    HANDLE hRawToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hRawToken)) hRawToken = NULL;
    CHandle hToken(hRawToken);
    long long llRid = hToken.Get() != NULL ? IntegrityRid(hToken.Get()) : -1;
    Put(L"integrity", IntegrityName(llRid));
    wchar_t szRid[16] = L"";
    if (llRid >= 0) swprintf(szRid, 16, L"0x%04llX", llRid);
    Put(L"integrity-rid", szRid);
    // Each class is unknown to systems older than the feature: none of it is there then.
    DWORD dwAppContainer = 0, dwVirtualization = 0;
    TOKEN_ELEVATION stElevation = {};
    Put(L"app-container", ReadToken(hToken.Get(), TokenIsAppContainer, &dwAppContainer) && dwAppContainer != 0 ? 1 : 0);
    Put(L"elevated", ReadToken(hToken.Get(), TokenElevation, &stElevation) && stElevation.TokenIsElevated != 0 ? 1 : 0);
    Put(L"virtualization",
        ReadToken(hToken.Get(), TokenVirtualizationEnabled, &dwVirtualization) && dwVirtualization != 0 ? 1 : 0);
    BOOL bWow64 = FALSE;
    Put(L"wow64", IsWow64Process(GetCurrentProcess(), &bWow64) && bWow64 ? 1 : 0);
}
