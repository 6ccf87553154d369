/* attach SOURCE DESTINATION: prepares SOURCE as an attachment and prints the file to send.
 * DESTINATION is a new file name for the encrypted copy: it must not exist yet. */
#include "zeded4ed.h"

#include <stdio.h>

static const wchar_t* StatusName(DWORD dwStatus)
{
    switch (dwStatus) {
        case IFERR_AGENT_MISSING:
            return L"the agent is not installed";
        case IFERR_FAILED:
            return L"the copy or the agent failed";
        case IFERR_ENCRYPT_FAILED:
            return L"the agent did not encrypt the copy";
        case IFERR_FILE_NOT_FOUND:
            return L"the source does not exist";
        case IFERR_INVALID_PARAM:
            return L"the paths are not usable";
        case IFERR_POLICY_UNAVAILABLE:
            return L"the policy cannot be read";
        default:
            return L"another failure";
    }
}

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* pszSource;
    const wchar_t* pszDestination;
    DWORD dwStatus = IFERR_SUCCESS;
    int bMarker, bEncrypted;

    if (argc != 3) {
        fwprintf(stderr, L"usage: attach SOURCE DESTINATION\n");
        return 2;
    }
    pszSource = argv[1];
    pszDestination = argv[2];

    /* Already protected: send it as it is. */
    if (zmrIFF01(pszSource)) {
        wprintf(L"send %ls (already protected)\n", pszSource);
        return 0;
    }

    /* Only a file that this program created may be deleted after a failure: the
     * destination must be new, never the user's file. */
    if (GetFileAttributesW(pszDestination) != INVALID_FILE_ATTRIBUTES) {
        fwprintf(stderr, L"not sent: %ls exists already\n", pszDestination);
        return 2;
    }

    /* Tell the agent that this process is handling the file. */
    bMarker = zmrIFF03(GetTickCount(), pszSource, &dwStatus);

    bEncrypted = zmrIFF05(pszSource, pszDestination, &dwStatus);
    /* The policy cannot say whether it is a target: encrypt it regardless. */
    if (!bEncrypted && dwStatus == IFERR_POLICY_UNAVAILABLE)
        bEncrypted = zmrIFF02(pszSource, pszDestination, &dwStatus);

    if (bMarker) zmrIFF04(GetTickCount(), NULL);

    /* 1 means that the agent answered; the library cannot see what it wrote. Send the copy
     * only when it carries a DRM header. */
    if (bEncrypted && zmrIFF01(pszDestination)) {
        wprintf(L"send %ls (encrypted)\n", pszDestination);
        return 0;
    }
    if (!bEncrypted && (dwStatus == IFERR_NOT_TARGET || dwStatus == IFERR_NO_EXTENSION)) {
        wprintf(L"send %ls (the policy does not encrypt it)\n", pszSource);
        return 0;
    }
    /* Any other outcome may leave a plain copy at the destination: never send it. */
    DeleteFileW(pszDestination);
    if (bEncrypted)
        fwprintf(stderr, L"not sent: the agent answered, but the copy carries no DRM header\n");
    else
        fwprintf(stderr, L"not sent: %ls (%lu)\n", StatusName(dwStatus), (unsigned long)dwStatus);
    return 1;
}
