#include "Encryption.h"

#include "AgentSimNames.h"

#include "common/Handles.h"

namespace {

// Larger files are not encrypted (and so not answered): the stand-in reads a file whole.
const LONGLONG MAX_ENCRYPT_BYTES = 256LL * 1024 * 1024;
const DWORD HEADER_BYTES = sizeof(AGENT_SIM_DRM_HEADER) - 1;

// Writes the bytes from the start and cuts the file behind them; ERROR_SUCCESS only when
// every byte was written and the file has exactly that size afterwards.
DWORD WriteWhole(HANDLE hFile, const std::string& content, DWORD cbToWrite)
{
    DWORD cbWritten = 0;
    LARGE_INTEGER liSize;
    if (SetFilePointer(hFile, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !WriteFile(hFile, content.data(), cbToWrite, &cbWritten, NULL) || !SetEndOfFile(hFile)) {
        DWORD dwError = GetLastError();
        return dwError != ERROR_SUCCESS ? dwError : ERROR_WRITE_FAULT;
    }
    if (cbWritten != content.size()) return ERROR_HANDLE_DISK_FULL;
    if (!GetFileSizeEx(hFile, &liSize)) return GetLastError();
    return liSize.QuadPart == static_cast<LONGLONG>(content.size()) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// The file itself, never what a link or reparse point leads to: any user can name a path
// in the area, and the agent runs with more rights than the user.
CHandle OpenPlainFile(const std::wstring& path, DWORD dwAccess, DWORD* pdwError)
{
    CHandle hFile(CreateFileW(path.c_str(), dwAccess, 0, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL));
    BY_HANDLE_FILE_INFORMATION stInfo;
    if (!hFile.Holds() || !GetFileInformationByHandle(hFile.Get(), &stInfo)) {
        *pdwError = GetLastError();
        hFile.Close();
    } else if ((stInfo.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
               stInfo.nNumberOfLinks != 1) {
        *pdwError = ERROR_CANT_ACCESS_FILE;
        hFile.Close();
    }
    return hFile;
}

}  // namespace

DWORD EncryptInPlace(const std::wstring& path, bool bShortWrite)
{
    DWORD dwError = ERROR_SUCCESS;
    CHandle hFile(OpenPlainFile(path, GENERIC_READ | GENERIC_WRITE, &dwError));
    LARGE_INTEGER liSize;
    if (!hFile.Holds()) return dwError;
    if (!GetFileSizeEx(hFile.Get(), &liSize)) return GetLastError();
    if (liSize.QuadPart > MAX_ENCRYPT_BYTES) return ERROR_FILE_TOO_LARGE;

    const DWORD cbOriginal = static_cast<DWORD>(liSize.QuadPart);
    std::string original(cbOriginal, '\0');
    DWORD cbRead = 0;
    if (cbOriginal > 0 && !ReadFile(hFile.Get(), &original[0], cbOriginal, &cbRead, NULL)) return GetLastError();
    if (cbRead != cbOriginal) return ERROR_READ_FAULT;

    std::string content(AGENT_SIM_DRM_HEADER, HEADER_BYTES);
    content.reserve(HEADER_BYTES + cbOriginal);
    for (char ch : original) content.push_back(static_cast<char>(ch ^ AGENT_SIM_XOR_KEY));

    const DWORD cbContent = static_cast<DWORD>(content.size());
    dwError = WriteWhole(hFile.Get(), content, bShortWrite ? cbContent - 1 : cbContent);
    if (dwError != ERROR_SUCCESS) WriteWhole(hFile.Get(), original, cbOriginal);  // the plain copy again
    return dwError;
}

bool CarriesStandInHeader(const std::wstring& path)
{
    DWORD dwError = ERROR_SUCCESS;
    CHandle hFile(OpenPlainFile(path, GENERIC_READ, &dwError));
    char header[HEADER_BYTES];
    DWORD cbRead = 0;
    return hFile.Holds() && ReadFile(hFile.Get(), header, HEADER_BYTES, &cbRead, NULL) && cbRead == HEADER_BYTES &&
           memcmp(header, AGENT_SIM_DRM_HEADER, HEADER_BYTES) == 0;
}
