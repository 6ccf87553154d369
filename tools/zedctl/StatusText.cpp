#include "StatusText.h"

#include "common/DeRuzPath.h"
#include "zeded4ed.h"

namespace {

struct SStatusText {
    DWORD dwStatus;
    const wchar_t* pszName;
    const wchar_t* pszMeaning;
    bool bNamesDeRuzDir;  // the meaning ends with the DE-RUZ directory
};

// The one table of the codes' texts: zedctl prints them, and docs/api.md's status table holds
// the same meanings, which doc_tests compares with these.
const SStatusText g_staStatusTexts[] = {
    {IFERR_SUCCESS, L"IFERR_SUCCESS", L"success", false},
    {IFERR_AGENT_MISSING, L"IFERR_AGENT_MISSING", L"the agent's files are not present in ", true},
    {IFERR_FAILED, L"IFERR_FAILED",
     L"the copy failed or one of the agent's objects could not be opened, or the host runs in an app container, "
     L"which the agent cannot serve (nothing was copied); or no marker was created, or none is open",
     false},
    {IFERR_ENCRYPT_FAILED, L"IFERR_ENCRYPT_FAILED",
     L"the request was not placed within 30 s (the agent's request mutex stayed taken, or all 50 slots), or the agent "
     L"did not confirm it within 300 s; the destination holds the plain, unencrypted copy, which must not be sent",
     false},
    {IFERR_FILE_NOT_FOUND, L"IFERR_FILE_NOT_FOUND", L"the source file does not exist", false},
    {IFERR_INVALID_PARAM, L"IFERR_INVALID_PARAM",
     L"a path is missing or empty, source and destination are the same file in any spelling, the destination's full "
     L"path, as the agent is given it, is longer than 518 characters, or the destination names a device; nothing was "
     L"copied",
     false},
    {IFERR_EXPIRED, L"IFERR_EXPIRED", L"more than 3000 ms have passed since the caller's tick", false},
    {IFERR_NO_EXTENSION, L"IFERR_NO_EXTENSION", L"the source path has no extension, or no folder and no base name",
     false},
    {IFERR_NOT_TARGET, L"IFERR_NOT_TARGET", L"the extension is not in the automatic-encryption list", false},
    {IFERR_POLICY_UNAVAILABLE, L"IFERR_POLICY_UNAVAILABLE",
     L"the agent's automatic-encryption policy exists but cannot be loaded; nothing was copied: do not send the file "
     L"as it is, or encrypt it with zmrIFF02",
     false},
};

// Gives a pointer into the constant table, which stays valid and is not to be freed, or NULL for
// an unlisted code, so callers must test it.
const SStatusText* FindStatus(DWORD dwStatus)
{
    for (const SStatusText& stText : g_staStatusTexts) {
        if (stText.dwStatus == dwStatus) return &stText;
    }
    return NULL;
}

}  // namespace

const wchar_t* StatusName(DWORD dwStatus)
{
    const SStatusText* pText = FindStatus(dwStatus);
    return pText != NULL ? pText->pszName : L"unknown status";
}

std::wstring StatusMeaning(DWORD dwStatus)
{
    const SStatusText* pText = FindStatus(dwStatus);
    if (pText == NULL) return L"a code the library does not write";
    std::wstring meaning = pText->pszMeaning;
    if (pText->bNamesDeRuzDir) {
        wchar_t szDeRuzDir[MAX_PATH];
        // When the path cannot be built, the sentence still ends properly: "not present in the
        // DE-RUZ directory".
        meaning += GetDeRuzDirectory(szDeRuzDir) ? szDeRuzDir : L"the DE-RUZ directory";
    }
    return meaning;
}
