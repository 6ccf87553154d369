#include "common/ProcessObject.h"

namespace {

// Newest first. Written at static construction and at unload only, both under the loader's lock.
SProcessObjectEntry* g_pProcessObjects = NULL;

}  // namespace

void RegisterProcessObject(SProcessObjectEntry* pEntry)
{
    pEntry->pNext = g_pProcessObjects;
    g_pProcessObjects = pEntry;
}

void ReleaseProcessObjects()
{
    while (g_pProcessObjects != NULL) {
        SProcessObjectEntry* pEntry = g_pProcessObjects;
        g_pProcessObjects = pEntry->pNext;
        pEntry->pfnDestroy(pEntry->pObject);
    }
}
