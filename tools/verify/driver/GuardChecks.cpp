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

std::wstring KernelObjectSddl(HANDLE hObject)
{
    SECURITY_INFORMATION si = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    DWORD dwError = GetSecurityInfo(hObject, SE_KERNEL_OBJECT, si, NULL, NULL, NULL, NULL, &pDescriptor);
    if (dwError != ERROR_SUCCESS) return L"cannot be read: " + ErrorText(dwError);
    std::wstring text;
    LPWSTR pszText = NULL;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(pDescriptor, SDDL_REVISION_1, si, &pszText, NULL)) {
        text = pszText;
        LocalFree(pszText);
    } else {
        text = L"cannot be converted: " + ErrorText(GetLastError());
    }
    LocalFree(pDescriptor);
    return text;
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

const wchar_t* WidthName(EWidth eWidth)
{
    return eWidth == EWidth::X86 ? L"x86" : L"x64";
}

std::wstring DeRuzPath(const CKitRun& run, const wchar_t* pszChild)
{
    if (pszChild == NULL || *pszChild == L'\0') return run.paths.deruzDir;
    return run.paths.deruzDir + L"\\" + pszChild;
}
