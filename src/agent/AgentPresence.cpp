#include "agent/AgentPresence.h"

#include "agent/AgentContract.h"
#include "common/DeRuzPath.h"
#include "common/SafeStr.h"

#include <string.h>

BOOL IsAgentInstalled()
{
    wchar_t szDeRuzDir[MAX_PATH];
    memset(szDeRuzDir, 0, sizeof(szDeRuzDir));
    if (!GetDeRuzDirectory(szDeRuzDir)) return FALSE;

    for (const wchar_t* pszName : AGENT_PROGRAM_FILES) {
        // A path that does not fit comes back empty, and an empty path is not found.
        wchar_t szPath[MAX_PATH];
        memset(szPath, 0, sizeof(szPath));
        FormatMaxPath(szPath, L"%s\\%s", szDeRuzDir, pszName);
        DWORD dwAttributes = GetFileAttributesW(szPath);
        if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FALSE;
    }
    return TRUE;
}
