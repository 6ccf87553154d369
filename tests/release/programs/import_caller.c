/* An add-in linked against an import library of the DLL: no LoadLibrary, the loader binds
 * the exports through the import table before main runs. Each case calls an export and
 * checks what it answers; a wrong calling convention or a wrong import shows here or stops
 * the program from starting. ZED_DLL_FILE names the DLL. Exit 0 when every case holds. */
#include "zeded4ed.h"

#include <stdio.h>

#define CASE_COUNT 6
#define NO_STATUS 0xFFFFFFFFu /* nothing was written through the status pointer */

struct Case {
    const char* pszName;
    int nWanted;
    DWORD dwWanted;
};

static const struct Case g_aCases[CASE_COUNT] = {
    {"zmrIFF01 on a plain file", 0, NO_STATUS},
    {"zmrIFF02 without paths", 0, IFERR_INVALID_PARAM},
    {"zmrIFF03 with a stale tick", 0, IFERR_EXPIRED},
    {"zmrIFF03 in time", 1, NO_STATUS},
    {"zmrIFF04 in time", 1, NO_STATUS},
    {"zmrIFF04 with no marker open", 0, IFERR_FAILED},
};

int main(void)
{
    wchar_t szSelf[MAX_PATH];
    int anResult[CASE_COUNT];
    DWORD adwStatus[CASE_COUNT];
    int i, nFailed = 0;

    for (i = 0; i < CASE_COUNT; ++i) adwStatus[i] = NO_STATUS;
    GetModuleFileNameW(NULL, szSelf, MAX_PATH);

    anResult[0] = zmrIFF01(szSelf);
    anResult[1] = zmrIFF02(NULL, NULL, &adwStatus[1]);
    anResult[2] = zmrIFF03(GetTickCount() - 10000, szSelf, &adwStatus[2]);
    anResult[3] = zmrIFF03(GetTickCount(), szSelf, &adwStatus[3]);
    anResult[4] = zmrIFF04(GetTickCount(), &adwStatus[4]);
    anResult[5] = zmrIFF04(GetTickCount(), &adwStatus[5]);

    for (i = 0; i < CASE_COUNT; ++i) {
        if (anResult[i] != g_aCases[i].nWanted || adwStatus[i] != g_aCases[i].dwWanted) {
            printf("%s: returned %d status %lu, wanted %d status %lu\n", g_aCases[i].pszName, anResult[i],
                   (unsigned long)adwStatus[i], g_aCases[i].nWanted, (unsigned long)g_aCases[i].dwWanted);
            ++nFailed;
        }
    }
    if (GetModuleHandleW(ZED_DLL_FILE) == NULL) {
        printf("%ls was not loaded by the import table\n", ZED_DLL_FILE);
        ++nFailed;
    }
    printf("%d of %d cases failed\n", nFailed, CASE_COUNT);
    return nFailed == 0 ? 0 : 1;
}
