// The guard checks: what a user can and cannot do to the agent's objects and folders, and
// what the library does with what a user planted. They run after the channel checks, as the
// user, with the service running as install left it.
#include "GuardChecks.h"

#include "common/Handles.h"

#include <aclapi.h>
#include <sddl.h>

void RunGuardChecks(CKitRun& run)
{
    RunObjectChecks(run);
    RunFolderChecks(run);
    RunCompanionCheck(run);
    RunDoctorCheck(run);
}

std::wstring NotEnforcedReason(const CKitRun& run)
{
    return L"access lists and labels are not enforced here (self-test: " + run.traits.accessTest + L")";
}

std::wstring ErrorWords(DWORD dwError)
{
    std::wstring text = L"error " + std::to_wstring(dwError);
    wchar_t szMessage[256];
    DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, dwError, 0, szMessage,
                               256, NULL);
    while (cch > 0 && (szMessage[cch - 1] == L'\r' || szMessage[cch - 1] == L'\n' || szMessage[cch - 1] == L'.')) --cch;
    if (cch > 0) text += L" (" + std::wstring(szMessage, cch) + L")";
    return text;
}

std::wstring KernelObjectSddl(HANDLE hObject)
{
    SECURITY_INFORMATION si = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    DWORD dwError = GetSecurityInfo(hObject, SE_KERNEL_OBJECT, si, NULL, NULL, NULL, NULL, &pDescriptor);
    if (dwError != ERROR_SUCCESS) return L"cannot be read: " + ErrorWords(dwError);
    std::wstring text;
    LPWSTR pszText = NULL;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(pDescriptor, SDDL_REVISION_1, si, &pszText, NULL)) {
        text = pszText;
        LocalFree(pszText);
    } else {
        text = L"cannot be converted: " + ErrorWords(GetLastError());
    }
    LocalFree(pDescriptor);
    return text;
}

std::wstring ReadTextFile(const std::wstring& path)
{
    // The writers (the service, the companion) append while this reads.
    CHandle hFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!hFile.Holds()) return std::wstring();
    std::string bytes;
    char szChunk[4096];
    DWORD cbRead = 0;
    while (ReadFile(hFile.Get(), szChunk, sizeof(szChunk), &cbRead, NULL) && cbRead > 0) bytes.append(szChunk, cbRead);
    return Wide(bytes);
}

std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t nStart = 0;
    while (nStart < text.size()) {
        size_t nEnd = text.find(L'\n', nStart);
        if (nEnd == std::wstring::npos) nEnd = text.size();
        std::wstring line = text.substr(nStart, nEnd - nStart);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
        nStart = nEnd + 1;
    }
    return lines;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string bytes(cb > 0 ? cb : 0, '\0');
    if (cb > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], cb, NULL, NULL);
    return bytes;
}

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty()) return std::wstring();
    int cch = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), NULL, 0);
    std::wstring text(cch > 0 ? cch : 0, L'\0');
    if (cch > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], cch);
    return text;
}

const wchar_t* WidthName(EWidth eWidth)
{
    return eWidth == EWidth::X86 ? L"x86" : L"x64";
}

std::wstring DeRuzPath(const CKitRun& run, const wchar_t* pszChild)
{
    if (pszChild == NULL || *pszChild == L'\0') return run.paths.deruzDir;
    return run.paths.deruzDir + L"\\" + pszChild;
}
