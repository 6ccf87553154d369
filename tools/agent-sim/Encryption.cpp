#include "Encryption.h"

#include "AgentSim.h"
#include "AgentSimNames.h"

#include "common/Handles.h"

namespace {

// Larger files are not encrypted (and so not answered): the stand-in reads a file whole.
const LONGLONG MAX_ENCRYPT_BYTES = 256LL * 1024 * 1024;
const DWORD HEADER_BYTES = sizeof(AGENT_SIM_DRM_HEADER) - 1;

// Writes the bytes and checks that every one of them reached the file: the count of each
// write and the file's size afterwards. With dwPauseMs, waits that long after the first
// half, so that a test can end the stand-in in the middle of an encryption.
DWORD WriteWhole(HANDLE hFile, const std::string& content, DWORD cbToWrite, DWORD dwPauseMs, const std::wstring& path)
{
    DWORD cbFirst = dwPauseMs > 0 ? cbToWrite / 2 : cbToWrite, cbWritten = 0, cbRest = 0;
    LARGE_INTEGER liSize;
    if (!WriteFile(hFile, content.data(), cbFirst, &cbWritten, NULL)) return GetLastError();
    if (dwPauseMs > 0) {
        SayLine(L"wrote %lu of %lu encrypted bytes for %s, waits %lu ms (--encrypt-delay)", cbWritten,
                static_cast<DWORD>(content.size()), path.c_str(), dwPauseMs);
        Sleep(dwPauseMs);
        if (!WriteFile(hFile, content.data() + cbFirst, cbToWrite - cbFirst, &cbRest, NULL)) return GetLastError();
        cbWritten += cbRest;
    }
    if (cbWritten != content.size()) return ERROR_HANDLE_DISK_FULL;
    if (!FlushFileBuffers(hFile) || !GetFileSizeEx(hFile, &liSize)) return GetLastError();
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

std::wstring EncryptionTempPath(const std::wstring& path)
{
    return path + ENCRYPTION_TEMP_SUFFIX;
}

DWORD EncryptByReplace(const std::wstring& path, bool bShortWrite, DWORD dwPauseMs)
{
    DWORD dwError = ERROR_SUCCESS;
    std::string content;
    {
        CHandle hFile(OpenPlainFile(path, GENERIC_READ, &dwError));
        LARGE_INTEGER liSize;
        if (!hFile.Holds()) return dwError;
        if (!GetFileSizeEx(hFile.Get(), &liSize)) return GetLastError();
        if (liSize.QuadPart > MAX_ENCRYPT_BYTES) return ERROR_FILE_TOO_LARGE;

        const DWORD cbOriginal = static_cast<DWORD>(liSize.QuadPart);
        std::string original(cbOriginal, '\0');
        DWORD cbRead = 0;
        if (cbOriginal > 0 && !ReadFile(hFile.Get(), &original[0], cbOriginal, &cbRead, NULL)) return GetLastError();
        if (cbRead != cbOriginal) return ERROR_READ_FAULT;
        content.assign(AGENT_SIM_DRM_HEADER, HEADER_BYTES);
        content.reserve(HEADER_BYTES + cbOriginal);
        for (char ch : original) content.push_back(static_cast<char>(ch ^ AGENT_SIM_XOR_KEY));
    }

    // Written beside the copy, on its volume, so that the rename below replaces the copy in
    // one step: whenever the stand-in ends, the copy is the whole plain one or the whole
    // encrypted one. A temporary file that an earlier run left, or that someone placed
    // there, goes first (deleting a link deletes the link); the new one is created only
    // where no file is, so no link planted in between is followed. A real agent creates it
    // while it impersonates the user, who then owns the encrypted copy.
    const std::wstring temp = EncryptionTempPath(path);
    DeleteFileW(temp.c_str());
    {
        CHandle hTemp(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL));
        if (!hTemp.Holds()) return GetLastError();
        const DWORD cbContent = static_cast<DWORD>(content.size());
        dwError = WriteWhole(hTemp.Get(), content, bShortWrite ? cbContent - 1 : cbContent, dwPauseMs, path);
    }
    if (dwError == ERROR_SUCCESS &&
        !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        dwError = GetLastError();
    if (dwError != ERROR_SUCCESS) DeleteFileW(temp.c_str());  // the plain copy stays as it was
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
