// The request area's one opener: the rights it asks for, the step that failed, the error a
// caller logs after a failure, and a view that moves. On an area of a name of its own, so
// that no agent's area is touched.
#include "agent/EncAreaView.h"
#include "agent/EncRequestArea.h"
#include "support/HandleAccess.h"
#include "support/ImportHook.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace zedtest;

namespace {

std::wstring AreaName(const wchar_t* pszWhat)
{
    return L"Local\\zedtest_area_" + std::wstring(pszWhat) + L"_" + std::to_wstring(GetCurrentProcessId());
}

ACCESS_MASK Granted(HANDLE h)
{
    ACCESS_MASK dwAccess = 0;
    EXPECT_TRUE(GrantedAccessOf(h, &dwAccess));
    return dwAccess;
}

TEST(EncAreaView, OpensWithExactlyTheRightsAskedAndSeesWhatTheCreatorWrote)
{
    const std::wstring name = AreaName(L"rights");
    CEncAreaView clsAgent;
    ASSERT_EQ(CEncAreaView::AREA_MAPPED, clsAgent.Create(NULL, name.c_str()));
    *EncSlotDword(clsAgent.Get(), ENC_FIELD_SLOT_STATE, 7) = ENC_SLOT_CLAIMED;
    EncSlotText(clsAgent.Get(), ENC_FIELD_REPLY_EVENT, 7)[0] = L'Z';

    // Asking for more than it uses is refused to a user whom the access list grants less.
    for (DWORD dwAccess : {static_cast<DWORD>(FILE_MAP_READ), static_cast<DWORD>(FILE_MAP_READ | FILE_MAP_WRITE)}) {
        SCOPED_TRACE(dwAccess);
        CEncAreaView clsView;
        ASSERT_EQ(CEncAreaView::AREA_MAPPED, clsView.Open(dwAccess, name.c_str()));
        EXPECT_EQ(dwAccess, Granted(clsView.Mapping()));
        EXPECT_EQ(ENC_SLOT_CLAIMED, *EncSlotDword(clsView.Get(), ENC_FIELD_SLOT_STATE, 7));
        EXPECT_EQ(L'Z', EncSlotText(clsView.Get(), ENC_FIELD_REPLY_EVENT, 7)[0]);
        CHandle hOpened(OpenEncAreaMapping(dwAccess, name.c_str()));
        ASSERT_TRUE(hOpened.Holds());
        EXPECT_EQ(dwAccess, Granted(hOpened.Get()));
    }
}

// Closes and unmaps as the system does, and leaves a last error of its own behind, as a
// successful call may: the view must not let it reach the caller of a failed open.
CImportHook* g_pCloseHook = NULL;
CImportHook* g_pUnmapHook = NULL;
BOOL WINAPI ClobberingClose(HANDLE h)
{
    BOOL bClosed = g_pCloseHook->Original<BOOL(WINAPI*)(HANDLE)>()(h);
    SetLastError(ERROR_INVALID_FUNCTION);
    return bClosed;
}
BOOL WINAPI ClobberingUnmap(LPCVOID p)
{
    BOOL bUnmapped = g_pUnmapHook->Original<BOOL(WINAPI*)(LPCVOID)>()(p);
    SetLastError(ERROR_INVALID_FUNCTION);
    return bUnmapped;
}

TEST(EncAreaView, TellsWhichStepFailedAndKeepsItsError)
{
    // Each failure's error as the same system calls give it here, read after the view has
    // released what it held before: the library logs that code.
    const std::wstring missing = AreaName(L"missing"), small = AreaName(L"small"), held = AreaName(L"held");
    CHandle hSmall(CreateEncAreaMapping(NULL, small.c_str(), 4096));
    ASSERT_TRUE(hSmall.Holds());
    CHandle hProbe(OpenFileMappingW(FILE_MAP_READ, FALSE, missing.c_str()));
    const DWORD dwMissingError = GetLastError();
    CHandle hSmallProbe(OpenFileMappingW(FILE_MAP_READ, FALSE, small.c_str()));
    ASSERT_TRUE(hSmallProbe.Holds());
    ASSERT_EQ(nullptr, MapViewOfFile(hSmallProbe.Get(), FILE_MAP_READ, 0, 0, ENC_AREA_BYTES));
    const DWORD dwSmallError = GetLastError();
    ASSERT_NE(0u, dwMissingError);
    ASSERT_NE(0u, dwSmallError);

    CEncAreaView clsHeld;
    ASSERT_EQ(CEncAreaView::AREA_MAPPED, clsHeld.Create(NULL, held.c_str()));
    CEncAreaView clsView;
    CImportHook clsClose("CloseHandle", reinterpret_cast<void*>(ClobberingClose));
    CImportHook clsUnmap("UnmapViewOfFile", reinterpret_cast<void*>(ClobberingUnmap));
    ASSERT_TRUE(clsClose.Installed() && clsUnmap.Installed());
    g_pCloseHook = &clsClose;
    g_pUnmapHook = &clsUnmap;
    ASSERT_EQ(CEncAreaView::AREA_MAPPED, clsView.Open(FILE_MAP_READ, held.c_str()));
    SetLastError(0);
    EXPECT_EQ(CEncAreaView::AREA_NOT_OPENED, clsView.Open(FILE_MAP_READ, missing.c_str()));
    EXPECT_EQ(dwMissingError, GetLastError());
    EXPECT_EQ(nullptr, clsView.Get());
    EXPECT_EQ(nullptr, clsView.Mapping());

    ASSERT_EQ(CEncAreaView::AREA_MAPPED, clsView.Open(FILE_MAP_READ, held.c_str()));
    SetLastError(0);
    EXPECT_EQ(CEncAreaView::AREA_NOT_MAPPED, clsView.Open(FILE_MAP_READ, small.c_str()));
    EXPECT_EQ(dwSmallError, GetLastError());
    EXPECT_EQ(nullptr, clsView.Get());
    EXPECT_NE(nullptr, clsView.Mapping()) << "the mapping opened: only the view failed";
    clsView.Close();
}

TEST(EncAreaView, AMovedViewKeepsTheAreaAndTheOneMovedFromHoldsNothing)
{
    const std::wstring name = AreaName(L"moved");
    CEncAreaView clsFirst;
    ASSERT_EQ(CEncAreaView::AREA_MAPPED, clsFirst.Create(NULL, name.c_str()));
    void* pArea = clsFirst.Get();
    HANDLE hMapping = clsFirst.Mapping();

    CEncAreaView clsSecond(std::move(clsFirst));
    EXPECT_EQ(nullptr, clsFirst.Get());
    EXPECT_EQ(nullptr, clsFirst.Mapping());
    EXPECT_EQ(pArea, clsSecond.Get());
    EXPECT_EQ(hMapping, clsSecond.Mapping());

    CEncAreaView clsThird;
    clsThird = std::move(clsSecond);
    EXPECT_EQ(nullptr, clsSecond.Get());
    EXPECT_EQ(pArea, clsThird.Get());
    // The view is still mapped and the handle still open: the moves released nothing.
    *EncSlotDword(clsThird.Get(), ENC_FIELD_SLOT_STATUS, 0) = 42;
    DWORD dwFlags = 0;
    EXPECT_TRUE(GetHandleInformation(clsThird.Mapping(), &dwFlags));

    // Once the last owner goes, the area goes with it: nobody else held it.
    {
        CEncAreaView clsLast(std::move(clsThird));
    }
    EXPECT_FALSE(CHandle(OpenEncAreaMapping(FILE_MAP_READ, name.c_str())).Holds());
}

}  // namespace
