/*
 * Keeps the text after the last backslash of the executable's path in a global buffer.
 */
#include "common/HostProcessName.h"

#include "common/SafeStr.h"

#include <string.h>
#include <wchar.h>

wchar_t g_szHostProcessName[MAX_PATH];

namespace {

const size_t HOST_EXE_PATH_CCH = 520;
const size_t HOST_NAME_MAX_CHARS = 258;

}  // namespace

void ReadHostProcessName()
{
    wchar_t szExe[HOST_EXE_PATH_CCH];
    memset(szExe, 0, sizeof(szExe));
    GetModuleFileNameW(NULL, szExe, HOST_EXE_PATH_CCH);
    // A path that fills the buffer can come back unterminated, and wcsrchr needs the end.
    szExe[HOST_EXE_PATH_CCH - 1] = L'\0';
    const wchar_t* pBackslash = wcsrchr(szExe, L'\\');
    if (pBackslash != NULL) CopyStringCut(g_szHostProcessName, HOST_NAME_MAX_CHARS + 1, pBackslash + 1);
}
